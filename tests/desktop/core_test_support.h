#pragma once
// Shared by the logging, dispatcher, log-command and metadata-field tests: a dialog double that can
// hold a command inside its dialog, the process-wide logger (installed once per test process) and a
// set of state objects whose data folders point into a temporary folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/logs/logging.h"
#include "test_support.h"

namespace selvane::desktop::testing {

// Sets a file's modification time to whole seconds since 1970 plus nanoseconds.
inline void set_mtime(const std::filesystem::path& path, std::int64_t sec, long nsec = 0) {
  timespec times[2];
  times[0].tv_sec = sec;
  times[0].tv_nsec = nsec;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The process-wide logger of the test process, writing into its own temporary folder.
struct GlobalLogging {
  TempDir dir;
  LoggingSetup setup;
};

inline GlobalLogging& global_logging() {
  static GlobalLogging* logging = [] {
    auto* g = new GlobalLogging;
    auto setup = init_logging_in(g->dir.path() / "logs", "info", LoggingOptions{nullptr});
    if (!setup) throw std::runtime_error(setup.error());
    g->setup = std::move(*setup);
    return g;
  }();
  return *logging;
}

// Answers save dialogs with a fixed answer; can hold the answer back until released, to keep a
// command running.
class FakeDialogs final : public NoDialogs {
 public:
  std::optional<std::string> save_answer;
  std::vector<std::string> calls;  // "title|default name|filter name:ext,ext"

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  bool wait_until_called() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return called_; });
  }
  std::thread::id caller_thread() {
    std::lock_guard lock(mutex_);
    return caller_;
  }

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override {
    std::string call = title + "|" + default_name + "|";
    for (const auto& filter : filters) {
      call += filter.name + ":";
      for (std::size_t i = 0; i < filter.extensions.size(); ++i)
        call += (i ? "," : "") + filter.extensions[i];
    }
    std::unique_lock lock(mutex_);
    calls.push_back(call);
    called_ = true;
    caller_ = std::this_thread::get_id();
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    return save_answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool called_ = false;
  std::thread::id caller_;
};

// The five state objects with HOME and XDG_DATA_HOME inside a temporary folder and the log folder
// at <temp>/logs (created empty, as init_logging leaves it before the first line). The filter handle is the
// process-wide logger's.
struct TestApp {
  TempDir home;
  FakeDialogs dialogs;
  StateObjects objects;
  std::optional<AppState> state_view;

  TestApp() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    GlobalLogging& logging = global_logging();
    std::filesystem::create_directories(home.path() / "logs");
    objects = create_state_objects(
        std::make_unique<LoggingState>(home.path() / "logs", logging.setup.state->filter, "info", 7));
    state_view.emplace(objects.view(dialogs));
  }
  AppState& state() { return *state_view; }
  std::filesystem::path log_dir() const { return home.path() / "logs"; }
  std::filesystem::path settings_file() const {
    return home.path() / "data" / "selvane" / "metadata_fields.json";
  }
};

}  // namespace selvane::desktop::testing
