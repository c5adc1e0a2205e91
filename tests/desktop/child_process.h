#pragma once
// Tests that need a process of their own (to kill it, or to install process-wide state) start this
// test program again, filtered to a child test that reads its task from the environment.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

extern char** environ;

namespace selvane::desktop::testing {

// Starts this test program running only the tests `gtest_filter` names, with the current environment.
// Its output goes nowhere, and so does its error output when `quiet_errors` is set.
inline pid_t start_this_program(const std::string& gtest_filter, bool quiet_errors) {
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + gtest_filter;
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet_errors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int r = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) throw std::runtime_error("posix_spawn failed");
  return pid;
}

}  // namespace selvane::desktop::testing
