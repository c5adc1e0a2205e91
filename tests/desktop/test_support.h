#pragma once
// Shared by every desktop test: temporary folders, whole-file reads and writes, command calls,
// dialog doubles, and a fixture with the application state whose HOME and XDG_DATA_HOME point into the test's
// own temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/dispatch.h"
#include "desktop/channel.h"

namespace selvane::desktop::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "selvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the whole file, creating its folder first.
inline void write_text(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The whole file; empty when it cannot be read.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A command called through the command table, as the page calls it.
inline desktop::Reply call_command(AppState& state, const std::string& name, nlohmann::json args) {
  return invoke_command_sync(state, name, std::move(args), nullptr);
}

// The answer of a call that must succeed (null after a failure); with ordered_json the keys stay in
// the order they were sent.
template <class Json = nlohmann::json>
Json expect_answer(AppState& state, const std::string& name, nlohmann::json args) {
  const desktop::Reply reply = call_command(state, name, std::move(args));
  EXPECT_TRUE(reply.ok) << name << ": " << reply.body;
  return reply.ok ? Json::parse(reply.body) : Json();
}

// The error text of a call that must fail.
inline std::string expect_error(AppState& state, const std::string& name, nlohmann::json args) {
  const desktop::Reply reply = call_command(state, name, std::move(args));
  EXPECT_FALSE(reply.ok) << name << " answered " << reply.body;
  return reply.body;
}

// Answers every dialog with "nothing chosen"; doubles override the dialogs they script.
class NoDialogs : public desktop::Dialogs {
 public:
  std::optional<std::string> save_file(const std::string&, const std::string&,
                                       const std::vector<desktop::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> open_file(const std::string&, const std::vector<desktop::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> open_files(const std::string&,
                                                     const std::vector<desktop::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override { return std::nullopt; }
};

// Answers the save and open dialogs as a test sets them, records how they were asked, and can
// fail as a closed dialog channel does.
class ScriptedDialogs : public NoDialogs {
 public:
  std::optional<std::string> save_answer;
  std::optional<std::string> open_answer;
  bool closes = false;
  int save_calls = 0;
  std::string asked_title = "<not asked>";
  std::string asked_name;
  std::vector<desktop::FileFilter> asked_filters;

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override {
    ++save_calls;
    asked_title = title;
    asked_name = default_name;
    asked_filters = filters;
    if (closes) throw std::runtime_error("dialog channel closed");
    return save_answer;
  }
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<desktop::FileFilter>& filters) override {
    asked_title = title;
    asked_filters = filters;
    if (closes) throw std::runtime_error("dialog channel closed");
    return open_answer;
  }
};

// A temporary folder per test (temp_, named after the test) with HOME and XDG_DATA_HOME inside it,
// and the application state with the scripted dialogs.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    temp_ = fs::temp_directory_path() / (std::string("selvane-") + info->test_suite_name() + "-" +
                                         info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(temp_);
    fs::create_directories(temp_ / "home");
    fs::create_directories(temp_ / "xdg");
    ::setenv("HOME", (temp_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    objects_ = create_state_objects(
        std::make_unique<LoggingState>(temp_ / "logs", log::FilterHandle{}, std::string("info"), 30u));
    state_ = std::make_unique<AppState>(objects_.view(dialogs_));
  }
  void TearDown() override {
    state_.reset();
    objects_ = {};
    fs::remove_all(temp_);
  }

  fs::path temp_;
  ScriptedDialogs dialogs_;
  StateObjects objects_;
  std::unique_ptr<AppState> state_;
};

}  // namespace selvane::desktop::testing
