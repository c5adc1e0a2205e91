#pragma once
// A temp folder per test with HOME and XDG_DATA_HOME pointed into it, the application state, a
// scripted dialog double, and small helpers for counting rows of a real SQLite file.
#include <unistd.h>

#include <cstdint>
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

#include "bin/desktop/app_state.h"
#include "bin/desktop/database/connection.h"
#include "bin/desktop/database/statement.h"
#include "bin/desktop/dispatch.h"

namespace selvane::desktop::testing {

namespace fs = std::filesystem;

// Answers the dialogs as a test sets them and records what was asked.
class ScriptedDialogs : public shell::Dialogs {
 public:
  std::optional<std::string> save_answer;
  std::optional<std::string> open_answer;
  bool closes = false;
  int save_calls = 0;
  std::string asked_name;
  std::vector<shell::FileFilter> asked_filters;

  std::optional<std::string> save_file(const std::string&, const std::string& default_name,
                                       const std::vector<shell::FileFilter>& filters) override {
    ++save_calls;
    asked_name = default_name;
    asked_filters = filters;
    if (closes) throw std::runtime_error("closed");
    return save_answer;
  }
  std::optional<std::string> open_file(const std::string&, const std::vector<shell::FileFilter>& filters) override {
    asked_filters = filters;
    if (closes) throw std::runtime_error("closed");
    return open_answer;
  }
  std::optional<std::vector<std::string>> open_files(const std::string&,
                                                     const std::vector<shell::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override { return std::nullopt; }
};

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    temp_ = fs::temp_directory_path() / (std::string("selvane-db-") + info->test_suite_name() + "-" + info->name() +
                                         "-" + std::to_string(::getpid()));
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

  // Calls through the command table, as the page does; answers the value or throws the error.
  nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    shell::Reply reply = invoke_command_sync(*state_, name, std::move(args), nullptr);
    if (!reply.ok) throw std::runtime_error(reply.body);
    return nlohmann::json::parse(reply.body);
  }
  // The error text of a call that must fail.
  std::string call_error(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    shell::Reply reply = invoke_command_sync(*state_, name, std::move(args), nullptr);
    EXPECT_FALSE(reply.ok) << reply.body;
    return reply.body;
  }

  static std::int64_t count(sql::Connection& c, const std::string& query) {
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error());
    auto row = st->step();
    if (!row || !*row) throw std::runtime_error("no row: " + query);
    return *st->get_int64(0);
  }
  static std::string text(sql::Connection& c, const std::string& query) {
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error());
    auto row = st->step();
    if (!row || !*row) throw std::runtime_error("no row: " + query);
    return *st->get_text(0);
  }
  static std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  DatabaseState& db() { return state_->database; }

  fs::path temp_;
  ScriptedDialogs dialogs_;
  StateObjects objects_;
  std::unique_ptr<AppState> state_;
};

}  // namespace selvane::desktop::testing
