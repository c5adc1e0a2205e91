/*
 * Drives the log commands through the dispatcher against a test app with its own log folder:
 * reading and setting the level, logging lines sent by the page, saving the retention period,
 * reading recent lines of the newest application log and exporting every log. The level commands
 * act on the process-wide logger, which every test shares, so tests that change it set it back to
 * info at their end. Files get explicit modification times to fix which one counts as newest. The
 * last test checks the name rules that decide which files count as logs and as application logs.
 */
#include "desktop/logs/log_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../core_test_support.h"
#include "desktop/dispatch.h"

namespace selvane::desktop {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::set_mtime;
using testing::TestApp;
using testing::write_text;

// Thin wrappers over the shared command helpers: call returns the raw reply, ok expects an answer
// and err expects an error message.
class LogCommands : public ::testing::Test {
 protected:
  desktop::Reply call(const std::string& name, json args = json::object()) {
    return testing::call_command(app.state(), name, std::move(args));
  }
  json ok(const std::string& name, json args = json::object()) {
    return testing::expect_answer(app.state(), name, std::move(args));
  }
  std::string err(const std::string& name, json args = json::object()) {
    return testing::expect_error(app.state(), name, std::move(args));
  }
  // The lines the process-wide logger has written so far.
  std::string global_log() {
    // Flushing first makes lines from earlier commands reach the file before it is read.
    auto& logging = testing::global_logging();
    logging.setup.guard.flush();
    return read_text(logging.setup.log_file);
  }

  TestApp app;
};

TEST_F(LogCommands, LevelIsKeptVerbatim) {
  EXPECT_EQ(ok("get_log_level"), "info");
  EXPECT_EQ(ok("set_log_level", {{"level", "debug"}}), nullptr);
  EXPECT_EQ(ok("get_log_level"), "debug");
  // The level text is stored as given, so case and even an empty string are kept.
  ok("set_log_level", {{"level", "DEBUG"}});
  EXPECT_EQ(ok("get_log_level"), "DEBUG");
  ok("set_log_level", {{"level", ""}});
  EXPECT_EQ(ok("get_log_level"), "");
  const std::string refused = err("set_log_level", {{"level", "selvane=loud"}});
  EXPECT_TRUE(refused.starts_with("Invalid log level 'selvane=loud': ")) << refused;
  EXPECT_EQ(ok("get_log_level"), "");  // a refused text changes nothing
  // Restores info, which the other tests expect of the shared logger.
  ok("set_log_level", {{"level", "info"}});
}

TEST_F(LogCommands, LevelChangeIsLoggedAtTraceOnly) {
  // The change message is logged at trace under the new filter, so it appears when switching to
  // trace and is dropped when switching back to info.
  ok("set_log_level", {{"level", "trace"}});
  ok("set_log_level", {{"level", "info"}});
  const std::string text = global_log();
  EXPECT_NE(text.find("TRACE selvane::logging: Log level set to: trace\n"), std::string::npos);
  EXPECT_EQ(text.find("Log level set to: info"), std::string::npos);
}

TEST_F(LogCommands, FrontendLinesAtTheLevelTheyName) {
  ok("set_log_level", {{"level", "trace"}});
  // Level names match regardless of case and the written level is padded to five characters; an
  // unknown name such as verbose is written at info.
  const struct {
    const char* level;
    const char* written;
  } cases[] = {{"ERROR", "ERROR"}, {"Warn", " WARN"},    {"info", " INFO"},
               {"DeBuG", "DEBUG"}, {"verbose", " INFO"}, {"trace", "TRACE"}};
  for (const auto& c : cases) {
    const std::string message = std::string("page says ") + c.level;
    EXPECT_EQ(ok("log_from_frontend", {{"level", c.level}, {"module", "viewer"}, {"message", message}}),
              nullptr);
    // Each page line goes out under target js, with its module recorded as a field prefixed js:.
    EXPECT_NE(global_log().find(std::string(c.written) + " js: " + message + " module=js:viewer\n"),
              std::string::npos)
        << c.level;
  }
  // A trace line from the page also produces a second record under selvane::logging.
  EXPECT_NE(global_log().find("TRACE selvane::logging: [frontend trace] page says trace\n"),
            std::string::npos);
  ok("set_log_level", {{"level", "warn"}});
  // Under warn, an info line from the page is filtered like any other.
  ok("log_from_frontend", {{"level", "info"}, {"module", "m"}, {"message", "dropped by the filter"}});
  EXPECT_EQ(global_log().find("dropped by the filter"), std::string::npos);
  ok("set_log_level", {{"level", "info"}});
}

TEST_F(LogCommands, RetentionIsSavedExactly) {
  // The default is seven days; zero is refused, leaving both the value and the folder unchanged.
  EXPECT_EQ(ok("get_log_retention"), 7);
  EXPECT_EQ(err("set_log_retention", {{"days", 0}}), "Retention must be at least 1 day");
  EXPECT_EQ(ok("get_log_retention"), 7);
  EXPECT_FALSE(std::filesystem::exists(app.log_dir() / "log-settings.json"));
  // A hand-written file with another key shows that saving rewrites the whole file with only
  // retention_days rather than merging.
  write_text(app.log_dir() / "log-settings.json", R"({"retention_days": 3, "other": 1})");
  EXPECT_EQ(ok("set_log_retention", {{"days", 30}}), nullptr);
  EXPECT_EQ(ok("get_log_retention"), 30);
  EXPECT_EQ(read_text(app.log_dir() / "log-settings.json"), R"({"retention_days":30})");
  EXPECT_EQ(read_log_retention(app.log_dir()), 30u);
  // Only the settings file remains, so no temporary file from the write is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.log_dir()), {}), 1);  // no temp file left

  std::filesystem::remove_all(app.log_dir());
  // With the folder gone the save fails, but the value in memory has already changed, as the next
  // read shows.
  const std::string failed = err("set_log_retention", {{"days", 5}});
  EXPECT_TRUE(failed.starts_with("Failed to save log settings: No such file or directory (os error 2)"))
      << failed;
  EXPECT_EQ(ok("get_log_retention"), 5);  // memory keeps the new value
}

TEST_F(LogCommands, RecentLinesOfTheNewestAppLogFile) {
  const auto dir = app.log_dir();
  write_text(dir / "selvane-old.log", "old 1\nold 2\n");
  set_mtime(dir / "selvane-old.log", 1'000'000);
  // newer-but-other.log has the latest time but lacks the selvane- prefix, so selvane-new.log is
  // read; it mixes CRLF and LF endings and ends without a newline.
  write_text(dir / "selvane-new.log",
             "2026 ERROR a: one\r\n2026  WARN a: two\r\n2026  INFO a: WARN in text\nlast");
  set_mtime(dir / "selvane-new.log", 2'000'000);
  write_text(dir / "newer-but-other.log", "x\n");
  set_mtime(dir / "newer-but-other.log", 3'000'000);

  EXPECT_EQ(ok("get_recent_logs", {{"count", 10}}),
            json({"2026 ERROR a: one", "2026  WARN a: two", "2026  INFO a: WARN in text", "last"}));
  // count keeps the last lines, so 2 returns the final two.
  EXPECT_EQ(ok("get_recent_logs", {{"count", 2}}), json({"2026  INFO a: WARN in text", "last"}));
  EXPECT_EQ(ok("get_recent_logs", {{"count", 0}}), json::array());
  // The filter is a substring test with the upper-cased filter, so warn also matches an INFO line
  // whose message contains WARN.
  EXPECT_EQ(ok("get_recent_logs", {{"count", 10}, {"levelFilter", "warn"}}),
            json({"2026  WARN a: two", "2026  INFO a: WARN in text"}));
  // A null or an empty filter keeps every line.
  EXPECT_EQ(ok("get_recent_logs", {{"count", 10}, {"levelFilter", nullptr}}).size(), 4u);
  EXPECT_EQ(ok("get_recent_logs", {{"count", 10}, {"levelFilter", ""}}).size(), 4u);
}

// The filter is upper-cased by Unicode rules, not only in its ASCII letters.
TEST_F(LogCommands, RecentLinesFilterIsUpperCasedByUnicodeRules) {
  write_text(app.log_dir() / "selvane-u.log", "a \u00c9CHEC\nb \u00e9chec\nc STRASSE\nd stra\u00dfe\n");
  EXPECT_EQ(ok("get_recent_logs", {{"count", 10}, {"levelFilter", "\u00e9chec"}}), json({"a \u00c9CHEC"}));
  EXPECT_EQ(ok("get_recent_logs", {{"count", 10}, {"levelFilter", "stra\u00dfe"}}), json({"c STRASSE"}));
}

TEST_F(LogCommands, RecentLinesSplitting) {
  // A trailing newline adds no empty line, an empty line between two newlines is kept, and a
  // carriage return with no newline after it stays part of its line.
  EXPECT_TRUE(recent_lines("", 5, std::nullopt).empty());
  EXPECT_EQ(recent_lines("a\n\nb\n", 5, std::nullopt), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(recent_lines("a\r\nb\r", 5, std::nullopt), (std::vector<std::string>{"a", "b\r"}));
}

TEST_F(LogCommands, RecentLogsFailures) {
  // The failures are checked in turn: no log file, then a file that is not valid UTF-8, then a
  // missing folder.
  EXPECT_EQ(err("get_recent_logs", {{"count", 1}}), "No log files found");
  write_text(app.log_dir() / "selvane-bad.log", "\xff\xfe broken");
  EXPECT_EQ(err("get_recent_logs", {{"count", 1}}),
            "Failed to read log file: stream did not contain valid UTF-8");
  std::filesystem::remove_all(app.log_dir());
  EXPECT_EQ(err("get_recent_logs", {{"count", 1}}),
            "Failed to read log directory: No such file or directory (os error 2)");
  // Export reports the missing folder even when a path is given.
  EXPECT_EQ(err("export_logs", {{"customPath", (app.home.path() / "x.log").string()}}),
            "No log directory found - no logs have been written yet");
  EXPECT_TRUE(app.dialogs.calls.empty());
}

TEST_F(LogCommands, ExportOrderAndHeaders) {
  const auto dir = app.log_dir();
  // The times order a, b and c from newest to oldest; export follows that order, writes the first
  // file without a header and puts a blank line and a name header before each later one.
  write_text(dir / "a.log", "A1\nA2\n");
  set_mtime(dir / "a.log", 3'000'000);
  write_text(dir / "b.log", "B\n");
  set_mtime(dir / "b.log", 2'000'000);
  write_text(dir / "c.log", "C\n");
  set_mtime(dir / "c.log", 1'000'000);
  // notes.txt and a file named only .log are not log files and are left out.
  write_text(dir / "notes.txt", "not a log\n");
  write_text(dir / ".log", "no extension\n");
  const auto out = app.home.path() / "export.txt";
  EXPECT_EQ(ok("export_logs", {{"customPath", out.string()}}), out.string());
  EXPECT_EQ(read_text(out), "A1\nA2\n\n--- b.log ---\nB\n\n--- c.log ---\nC\n");
  EXPECT_TRUE(app.dialogs.calls.empty());

  // The empty newest file and the unreadable one add nothing, so c.log becomes the first part and
  // gets no header.
  write_text(dir / "a.log", "");
  set_mtime(dir / "a.log", 3'000'000);
  write_text(dir / "b.log", "\xff invalid");  // unreadable as text: left out without a header
  set_mtime(dir / "b.log", 2'000'000);
  EXPECT_EQ(ok("export_logs", {{"customPath", out.string()}}), out.string());
  EXPECT_EQ(read_text(out), "C\n");
  EXPECT_NE(global_log().find(" INFO selvane: Logs exported to: " + out.string() + "\n"), std::string::npos);
}

TEST_F(LogCommands, ExportThroughTheSaveDialog) {
  write_text(app.log_dir() / "selvane-1.log", "one\n");
  // Without customPath the save dialog opens, and the fake dialog's unset answer counts as a
  // cancel.
  EXPECT_EQ(err("export_logs"), "Export cancelled");
  ASSERT_EQ(app.dialogs.calls.size(), 1u);
  // The recorded call holds the title, the proposed file name and the filter, joined by bars.
  EXPECT_EQ(app.dialogs.calls[0], "Export Logs|selvane-logs.log|Log files:log,txt");

  app.dialogs.save_answer = "https://example.org/logs.log";
  // A null customPath also opens the dialog, and an answer in URL form is refused.
  EXPECT_EQ(err("export_logs", {{"customPath", nullptr}}), "Invalid save path");
  // A path of this machine may contain "://" and is still a path.
  std::filesystem::create_directories(app.home.path() / "a:");
  const std::string odd = (app.home.path() / "a:").string() + "//odd.log";
  app.dialogs.save_answer = odd;
  EXPECT_EQ(ok("export_logs"), odd);
  EXPECT_EQ(read_text(app.home.path() / "a:" / "odd.log"), "one\n");

  // Saved into the log folder under the proposed name, the export matches the application-log name
  // rule.
  const auto chosen = app.log_dir() / "selvane-logs.log";
  app.dialogs.save_answer = chosen.string();
  EXPECT_EQ(ok("export_logs"), chosen.string());
  EXPECT_EQ(read_text(chosen), "one\n");
  // Saved into the log folder under its proposed name, the export counts as an application log.
  set_mtime(chosen, 4'000'000'000);
  EXPECT_EQ(ok("get_recent_logs", {{"count", 5}}), json({"one"}));

  // A path inside a folder that does not exist fails at the write.
  const std::string failed =
      err("export_logs", {{"customPath", (app.home.path() / "no" / "x.log").string()}});
  EXPECT_TRUE(failed.starts_with("Failed to write log file: No such file or directory")) << failed;
}

TEST_F(LogCommands, ExportWithoutLogFiles) {
  // Only a settings file is present, and the lack of logs is reported before any dialog opens.
  write_text(app.log_dir() / "log-settings.json", "{}");
  EXPECT_EQ(err("export_logs"), "No log files found");
  EXPECT_TRUE(app.dialogs.calls.empty());
}

TEST_F(LogCommands, LogPath) { EXPECT_EQ(ok("get_log_path"), app.log_dir().string()); }

TEST(LogFileSets, NamesThatCount) {
  // A name counts as a log when it ends in lowercase .log after at least one character; an
  // application log must also start with lowercase selvane-.
  EXPECT_TRUE(is_log_file("a.log"));
  EXPECT_TRUE(is_log_file("..log"));
  EXPECT_FALSE(is_log_file(".log"));
  EXPECT_FALSE(is_log_file("a.LOG"));
  EXPECT_FALSE(is_log_file("a.log.txt"));
  EXPECT_TRUE(is_app_log_file("selvane-x.log"));
  EXPECT_FALSE(is_app_log_file("Selvane-x.log"));
  EXPECT_FALSE(is_app_log_file("selvane-x.txt"));
}

}  // namespace
}  // namespace selvane::desktop
