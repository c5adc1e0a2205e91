/*
 * Tests the logging layer below the commands: how a line is formatted and coloured, how a filter
 * text is parsed and applied to a level and a target, how log files are named and created, how the
 * retention setting is read and applied to old files, how the queued line writer behaves when full
 * or shut down, and how the process-wide logger is installed. Most tests build their own Logger,
 * LineWriter or temporary folder. Only the InitLogging tests touch the global logger, which is
 * installed once and refuses a second install.
 */
#include "desktop/logs/logging.h"

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "../core_test_support.h"
#include "util/log.h"
#include "util/log_sink.h"

namespace selvane::desktop {
namespace {

using namespace std::chrono;
using testing::read_text;
using testing::set_mtime;
using testing::TempDir;
using testing::write_text;

// Builds a UTC time point from calendar fields with timegm, so results do not depend on the
// machine's time zone, then adds the microseconds.
system_clock::time_point at_utc(int year, int month, int day, int hour, int minute, int second, int micros) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return system_clock::from_time_t(timegm(&tm)) + microseconds(micros);
}

// Removes ANSI colour sequences of the form ESC [ digits and semicolons m.
std::string strip_colour(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(LogLine, GoldenLinesForEveryLevelAndAField) {
  // Each line is the UTC timestamp with six fractional digits and a Z, the level right-aligned in
  // five characters, the target, a colon and the message, with fields appended as key=value.
  const auto time = at_utc(2026, 3, 4, 16, 6, 7, 123456);
  EXPECT_EQ(log::format_line(time, log::Level::Info, "selvane", "Selvane desktop starting (log level: info)",
                             {}, false),
            "2026-03-04T16:06:07.123456Z  INFO selvane: Selvane desktop starting (log level: info)\n");
  EXPECT_EQ(log::format_line(time, log::Level::Warn, "js", "clicked", {{"module", "js:ui"}}, false),
            "2026-03-04T16:06:07.123456Z  WARN js: clicked module=js:ui\n");
  EXPECT_EQ(log::format_line(time, log::Level::Error, "a", "m", {}, false),
            "2026-03-04T16:06:07.123456Z ERROR a: m\n");
  EXPECT_EQ(log::format_line(time, log::Level::Debug, "a", "m", {}, false),
            "2026-03-04T16:06:07.123456Z DEBUG a: m\n");
  EXPECT_EQ(log::format_line(time, log::Level::Trace, "a", "m", {}, false),
            "2026-03-04T16:06:07.123456Z TRACE a: m\n");
  // A missing time prints a placeholder where the timestamp would be.
  EXPECT_EQ(log::format_line(std::nullopt, log::Level::Info, "a", "m", {}, false),
            "<unknown time>  INFO a: m\n");
  // Microseconds keep their leading zeros.
  EXPECT_EQ(log::format_timestamp(at_utc(1999, 12, 31, 23, 59, 59, 42)), "1999-12-31T23:59:59.000042Z");
}

TEST(LogLine, ColourCodesOnlyDecorateTheSameText) {
  const auto time = at_utc(2026, 3, 4, 16, 6, 7, 1);
  const std::string plain =
      log::format_line(time, log::Level::Error, "js", "boom", {{"module", "js:x"}}, false);
  const std::string coloured =
      log::format_line(time, log::Level::Error, "js", "boom", {{"module", "js:x"}}, true);
  // Colour may only add escape codes: stripping them gives back the plain line exactly.
  EXPECT_NE(coloured, plain);
  EXPECT_NE(coloured.find("\x1b[31mERROR"), std::string::npos);  // error in red
  EXPECT_EQ(strip_colour(coloured), plain);
}

TEST(LogLine, NoColorRule) {
  // A NO_COLOR value that is unset or empty keeps colour on; any non-empty value, even false,
  // turns it off.
  EXPECT_TRUE(log::console_colour_enabled(nullptr));
  EXPECT_TRUE(log::console_colour_enabled(""));
  EXPECT_FALSE(log::console_colour_enabled("1"));
  EXPECT_FALSE(log::console_colour_enabled("false"));
}

TEST(LogLine, ConsoleOutputFollowsTheColourSetting) {
  for (const bool colour : {true, false}) {
    // A temporary file stands in for the console so the written bytes can be read back.
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    log::Logger logger(*log::Filter::parse("info"), nullptr, console, colour);
    logger.write(log::Level::Info, "selvane", "hello", {});
    std::rewind(console);
    char buffer[512] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, console);
    std::fclose(console);
    const std::string line(buffer, n);
    // The plain ending is required only without colour; escape codes appear exactly when colour is
    // on.
    EXPECT_TRUE(line.ends_with(" INFO selvane: hello\n") || colour) << line;
    EXPECT_EQ(line.find('\x1b') != std::string::npos, colour) << line;
  }
}

TEST(LogFilter, DirectivesAndRefusals) {
  struct Case {
    const char* filter;
    log::Level level;
    const char* target;
    bool admitted;
  };
  // An empty filter admits error but not warn, and off admits nothing. A target=level directive
  // covers that target and the targets below it after ::, so selvane=warn governs
  // selvane::database but selvane=trace does not reach selvanex; targets with no directive use the
  // bare level. A bare name such as js admits every level for that target.
  const Case cases[] = {
      {"info", log::Level::Info, "selvane", true},
      {"info", log::Level::Debug, "selvane", false},
      {"info", log::Level::Error, "js", true},
      {"DEBUG", log::Level::Debug, "js", true},
      {"trace", log::Level::Trace, "selvane::logging", true},
      {"", log::Level::Error, "selvane", true},
      {"", log::Level::Warn, "selvane", false},
      {"off", log::Level::Error, "selvane", false},
      {"debug,selvane=warn", log::Level::Info, "selvane::database", false},
      {"debug,selvane=warn", log::Level::Warn, "selvane::database", true},
      {"debug,selvane=warn", log::Level::Debug, "js", true},
      {"selvane::database=trace,info", log::Level::Trace, "selvane::database", true},
      {"selvane::database=trace,info", log::Level::Debug, "selvane::structure", false},
      {"selvane=trace", log::Level::Trace, "selvanex", false},
      {"js", log::Level::Trace, "js", true},
  };
  for (const Case& c : cases) {
    auto filter = log::Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->admits(c.level, c.target), c.admitted) << c.filter << " / " << c.target;
  }
  // Refused: an unknown level, a space, an empty target and a second equals sign.
  for (const char* bad : {"selvane=loud", "has space", "=info", "a=b=c"}) {
    EXPECT_FALSE(log::Filter::parse(bad)) << bad;
  }
}

TEST(LogFile, NameFromLocalTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm_mon counts from zero, so 2 is March and prints as 03; the time uses hyphens in place of
  // colons.
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 17;
  t.tm_min = 6;
  t.tm_sec = 7;
  EXPECT_EQ(log_file_name(t), "selvane-2026-03-04T17-06-07.log");
}

// Two starts within one second: the second must not empty the first's file, which may still be in use.
TEST(LogFile, SecondStartInTheSameSecondGetsItsOwnFile) {
  TempDir dir;
  std::tm t{};
  // tm_year counts from 1900, so 126 is 2026; the fields left at zero give January 1 at midnight.
  t.tm_year = 126;
  t.tm_mday = 1;
  auto first = create_log_file(dir.path(), t);
  ASSERT_TRUE(first);
  // Writing through the first descriptor before the second create lets the test check that the
  // second create leaves that content alone.
  ASSERT_EQ(::write(first->second, "first start\n", 12), 12);
  auto second = create_log_file(dir.path(), t);
  ASSERT_TRUE(second);
  ::close(first->second);
  ::close(second->second);
  EXPECT_EQ(first->first.filename(), "selvane-2026-01-01T00-00-00.log");
  // The clash is resolved with a -1 suffix before .log, and the new name still counts as an
  // application log.
  EXPECT_EQ(second->first.filename(), "selvane-2026-01-01T00-00-00-1.log");
  EXPECT_EQ(read_text(first->first), "first start\n");
  EXPECT_TRUE(is_app_log_file(second->first.filename().string()));
}

TEST(LogRetention, SettingsFileTable) {
  struct Case {
    const char* content;
    std::uint32_t days;
  };
  // A value that is not a non-negative whole number, or a file that is not a JSON object in valid
  // UTF-8, falls back to seven days, and extra keys are ignored. Zero reads as one, as does the
  // value past the 32-bit range shown here.
  const Case cases[] = {
      {R"({"retention_days":30})", 30},
      {R"({"retention_days":"30"})", 7},
      {R"({"retention_days":-1})", 7},
      {R"({"retention_days":1.5})", 7},
      {R"([{"retention_days":30}])", 7},
      {R"({"retention_days":4294967297})", 1},
      {R"({"retention_days":30,"other":true})", 30},
      {R"({})", 7},
      {R"(not json)", 7},
      {"{\"retention_days\":\xff}", 7},
      {R"({"retention_days":0})", 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_text(dir.path() / "log-settings.json", c.content);
    EXPECT_EQ(read_log_retention(dir.path()), c.days) << c.content;
  }
  TempDir empty;
  // A folder without a settings file also gives seven days.
  EXPECT_EQ(read_log_retention(empty.path()), 7u);
  EXPECT_EQ(log_settings_text(30), R"({"retention_days":30})");
}

TEST(LogRetention, PurgeDeletesOnlyOldAppLogFilesStrictlyBeforeTheCutoff) {
  TempDir dir;
  const auto& d = dir.path();
  write_text(d / "log-settings.json", R"({"retention_days":2})");
  const timespec now{1'800'000'000, 500};
  // Retention is 2 days, so the cutoff is now minus 172800 seconds; the old files sit ten days
  // before it.
  const std::int64_t cutoff = now.tv_sec - 2 * 86'400;
  const std::int64_t old = cutoff - 10 * 86'400;
  // Only files named like application logs with times strictly before the cutoff are deleted: the
  // one at 500 nanoseconds matches now's fraction and stays, while the one at 499 goes. Names with
  // a capital S, a .txt extension or no selvane- prefix stay whatever their age.
  const struct {
    const char* name;
    std::int64_t sec;
    long nsec;
    bool kept;
  } files[] = {
      {"selvane-2020-01-01T00-00-00.log", old, 0, false},
      {"selvane-logs.log", old, 0, false},  // an export saved under its proposed name
      {"selvane-at-cutoff.log", cutoff, 500, true},
      {"selvane-just-before.log", cutoff, 499, false},
      {"selvane-recent.log", now.tv_sec, 0, true},
      {"Selvane-old.log", old, 0, true},
      {"selvane-old.txt", old, 0, true},
      {"other.log", old, 0, true},
  };
  for (const auto& f : files) {
    write_text(d / f.name, "x");
    set_mtime(d / f.name, f.sec, f.nsec);
  }
  // A directory with an application-log name and an old time must not be deleted.
  std::filesystem::create_directory(d / "selvane-folder.log");
  set_mtime(d / "selvane-folder.log", old);

  // The call returns the retention in days that it applied, here 2, not the number of files
  // removed, which is three.
  EXPECT_EQ(purge_old_logs_at(d, now), 2u);
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(d / f.name), f.kept) << f.name;
  EXPECT_TRUE(std::filesystem::exists(d / "selvane-folder.log"));
}

TEST(LogRetention, HugeRetentionPurgesNothingAndDoesNotFail) {
  TempDir dir;
  // With the largest 32-bit retention no file is old enough, even one timed at the epoch, and the
  // call still returns that retention.
  write_text(dir.path() / "log-settings.json", R"({"retention_days":4294967295})");
  write_text(dir.path() / "selvane-a.log", "x");
  set_mtime(dir.path() / "selvane-a.log", 0);
  EXPECT_EQ(purge_old_logs(dir.path()), 4294967295u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "selvane-a.log"));
}

TEST(LogWriter, FullQueueDropsNewLinesWithoutBlocking) {
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  std::vector<std::string> written;
  bool first = true;
  // The sink blocks on its first line until go is set, holding the writer's thread so that the
  // queue, which takes 4 lines here, can be filled.
  log::LineWriter writer(
      [&](std::string_view line) {
        if (first) {
          first = false;
          entered.set_value();
          go_future.wait();
        }
        written.emplace_back(line);
      },
      4);
  ASSERT_TRUE(writer.push("0"));
  entered.get_future().wait();  // the writer holds line 0 and is stuck in the sink
  // The pushes of 1 through 4 fill the queue while 0 is held in the sink.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(writer.push(std::to_string(i)));
  const auto start = steady_clock::now();
  EXPECT_FALSE(writer.push("5"));  // full: the new line is dropped at once
  EXPECT_FALSE(writer.push("6"));
  // The timing check shows that the refused pushes returned without waiting for space.
  EXPECT_LT(steady_clock::now() - start, seconds(1));
  go.set_value();
  // Once released, flush waits until the queued lines reach the sink; the dropped ones never do.
  writer.flush();
  EXPECT_EQ(written, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  writer.shutdown();
  // After shutdown every push is refused.
  EXPECT_FALSE(writer.push("7"));
}

TEST(LogWriter, ShutdownWritesWhatIsQueued) {
  std::vector<std::string> written;
  {
    log::LineWriter writer([&](std::string_view line) { written.emplace_back(line); });
    // Destroying the writer at the end of the block writes every queued line first: all 1000, the
    // last being 999.
    for (int i = 0; i < 1000; ++i) writer.push(std::to_string(i));
  }
  ASSERT_EQ(written.size(), 1000u);
  EXPECT_EQ(written.back(), "999");
}

TEST(LogFilter, ReplacedWhileOtherThreadsLog) {
  std::mutex mutex;
  std::vector<std::string> lines;
  auto writer = std::make_shared<log::LineWriter>([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  auto logger = std::make_shared<log::Logger>(*log::Filter::parse("info"), writer, nullptr, false);
  // The handle holds only a weak reference, so it can replace the filter without keeping the
  // logger alive.
  log::FilterHandle handle{std::weak_ptr<log::Logger>(logger)};

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Four threads log debug and info lines without pause while the filter flips between debug and
  // warn 200 times.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        logger->write(log::Level::Debug, "selvane::worker", "debug line", {{"thread", std::to_string(t)}});
        logger->write(log::Level::Info, "selvane::worker", "info line", {});
      }
    });
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(handle.reload(*log::Filter::parse(i % 2 ? "debug" : "warn")));
  ASSERT_TRUE(handle.reload(*log::Filter::parse("error")));
  stop = true;
  for (auto& thread : threads) thread.join();
  writer->flush();
  // With error installed and the threads stopped, an info line is dropped, so the last reload is
  // the one in force.
  const std::size_t before = lines.size();
  logger->write(log::Level::Info, "selvane::worker", "after", {});
  writer->flush();
  EXPECT_EQ(lines.size(), before);  // the last filter holds for every later event

  const std::regex line_form(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (DEBUG| INFO) selvane::worker: (debug line thread=\d|info line)\n)");
  // Every recorded line must be whole and well formed, with nothing torn or mixed between threads
  // during the swaps.
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, line_form)) << line;

  logger.reset();
  // With the logger gone, reload reports failure.
  EXPECT_FALSE(handle.reload(*log::Filter::parse("info")));
}

TEST(InitLogging, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  write_text(dir.path() / "file", "x");
  // The path runs through a regular file, so creating the folder fails, and the error carries the
  // system message and its number.
  auto setup = init_logging_in(dir.path() / "file" / "logs", "info", LoggingOptions{nullptr});
  ASSERT_FALSE(setup);
  EXPECT_TRUE(setup.error().starts_with("Failed to create log directory: ")) << setup.error();
  EXPECT_NE(setup.error().find("(os error 20)"), std::string::npos) << setup.error();
}

TEST(InitLogging, InstallsOnceAndWritesTheStartLine) {
  testing::GlobalLogging& logging = testing::global_logging();
  // The global setup starts at level info with seven days of retention, and has already created
  // its log file.
  auto& state = *logging.setup.state;
  EXPECT_EQ(*state.level.lock().value(), "info");
  EXPECT_EQ(*state.retention_days.lock().value(), 7u);
  EXPECT_TRUE(std::filesystem::exists(logging.setup.log_file));

  log::info("selvane", "Selvane desktop starting (log level: info)");
  log::trace("selvane", "Selvane desktop trace logging initialized");
  logging.setup.guard.flush();
  const std::string text = read_text(logging.setup.log_file);
  EXPECT_NE(text.find(" INFO selvane: Selvane desktop starting (log level: info)\n"), std::string::npos);
  // The trace line is dropped because the global filter is info.
  EXPECT_EQ(text.find("trace logging initialized"), std::string::npos);

  TempDir other;
  // A second install, even into another folder, fails because a global logger is already set.
  auto again = init_logging_in(other.path(), "info", LoggingOptions{nullptr});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Failed to set global subscriber: ")) << again.error();
}

TEST(InitLogging, LogFolderFollowsTheDataFolder) {
  testing::TestApp app;  // points XDG_DATA_HOME into a temporary folder
  // The folder is the data folder plus the application id and logs; without XDG_DATA_HOME it falls
  // back to .local/share under HOME, and without HOME to the current directory.
  EXPECT_EQ(log_directory(), app.home.path() / "data" / "org.selvane.desktop" / "logs");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(log_directory(), app.home.path() / ".local" / "share" / "org.selvane.desktop" / "logs");
  ::unsetenv("HOME");
  EXPECT_EQ(log_directory(), std::filesystem::path(".") / "org.selvane.desktop" / "logs");
}

}  // namespace
}  // namespace selvane::desktop
