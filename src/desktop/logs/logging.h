#pragma once
// The back end's logging set-up: one log file per start in the log folder
// ($XDG_DATA_HOME/org.selvane.desktop/logs), every admitted event written to that file (through the
// writer thread) and to standard output (with colour unless NO_COLOR is non-empty), a filter that
// `set_log_level` replaces at run time, and the start-up purge of old log files by the retention
// kept in "log-settings.json" beside them.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/state/logging_state.h"
#include "util/log_sink.h"

namespace selvane::desktop {

inline constexpr const char* kLogSettingsFile = "log-settings.json";
inline constexpr std::uint32_t kDefaultRetentionDays = 7;

// Held by main for the whole run; releasing it writes the lines still queued and stops the writer.
class LogWriterGuard {
 public:
  LogWriterGuard() = default;
  explicit LogWriterGuard(std::shared_ptr<log::LineWriter> writer) : writer_(std::move(writer)) {}
  LogWriterGuard(LogWriterGuard&&) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&& other) noexcept {
    release();
    writer_ = std::move(other.writer_);
    return *this;
  }
  ~LogWriterGuard() { release(); }

  // Waits until every line queued so far is in the file.
  void flush() const {
    if (writer_) writer_->flush();
  }
  void release() {
    if (writer_) writer_->shutdown();
    writer_.reset();
  }

 private:
  std::shared_ptr<log::LineWriter> writer_;
};

struct LoggingSetup {
  std::unique_ptr<LoggingState> state;
  LogWriterGuard guard;
  std::filesystem::path log_file;  // this start's file
};

struct LoggingOptions {
  std::FILE* console = stdout;  // null: no console output
};

// The user data folder, then the application identifier, then "logs"; without a user data folder
// the path starts from the current directory.
std::filesystem::path log_directory();

// Sets up logging once per process. Errors: "Failed to create log directory: {}",
// "Failed to create log file: {}", "Failed to set global subscriber: {}".
std::expected<LoggingSetup, std::string> init_logging(const std::string& start_level,
                                                      const LoggingOptions& options = {});
// The same with a given log folder.
std::expected<LoggingSetup, std::string> init_logging_in(const std::filesystem::path& dir,
                                                         const std::string& start_level,
                                                         const LoggingOptions& options = {});

// "selvane-2026-03-04T17-06-07.log" for that local time.
std::string log_file_name(const std::tm& local_time);

// Creates this start's log file without touching an existing one: a name already taken (a second
// start within the same second) gets "-1", "-2", ... before ".log". Answers the path and an open
// descriptor, or the operating system's error text.
std::expected<std::pair<std::filesystem::path, int>, std::string> create_log_file(
    const std::filesystem::path& dir, const std::tm& local_time);

// Names that start with "selvane-" and end with ".log", case-sensitive.
bool is_app_log_file(std::string_view file_name);

// The retention of "log-settings.json" in `dir`: a non-negative integer "retention_days" reduced to
// its low 32 bits; 7 for anything else. A stored 0 counts as 1, so a start never purges its own file.
std::uint32_t read_log_retention(const std::filesystem::path& dir);

// {"retention_days":N}
std::string log_settings_text(std::uint32_t retention_days);

// Deletes the log files of `dir` modified strictly before now minus the retention; answers the
// retention used. Never fails and logs nothing.
std::uint32_t purge_old_logs(const std::filesystem::path& dir);
std::uint32_t purge_old_logs_at(const std::filesystem::path& dir, const timespec& now);

}  // namespace selvane::desktop
