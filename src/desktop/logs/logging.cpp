/*
 * Sets up logging for one run of the process and keeps the log folder within its retention.
 * init_logging_in makes the folder, creates a new file named for the local start time, builds a
 * logger that writes to that file through a shared line writer and to an optional console stream,
 * and installs it as the process-wide logger. Only then does it purge old application log files by
 * the retention stored in the settings file; the new file was just modified and the retention is
 * never below one day, so the purge keeps it. The returned state carries a filter handle that
 * holds only a weak pointer to the logger, while the guard owns the writer and stops it when
 * released.
 */
#include "desktop/logs/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/structures/user_files.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;

fs::path log_directory() {
  // Without a user data folder the path is relative and resolves against the current directory.
  const fs::path base = user_data_home().value_or(fs::path("."));
  return base / kApplicationIdentifier / "logs";
}

std::string log_file_name(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 126 with tm_mon 2 gives "2026-03".
  return fmt::format("selvane-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.log", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::expected<std::pair<fs::path, int>, std::string> create_log_file(const fs::path& dir,
                                                                     const std::tm& local_time) {
  const std::string name = log_file_name(local_time);
  // The name minus its four-character ".log", so that retries can insert "-N" before the
  // extension.
  const std::string stem = name.substr(0, name.size() - 4);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const fs::path path = dir / (attempt == 0 ? name : fmt::format("{}-{}.log", stem, attempt));
    // O_EXCL makes the open fail with EEXIST when the name exists, so an existing file is never
    // opened; any other error ends the search at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return std::unexpected(util::os_error_text(errno));
  }
  // After 10000 names are all taken, the error reads as the operating system's text for an
  // existing file.
  return std::unexpected(util::os_error_text(EEXIST));
}

bool is_app_log_file(std::string_view file_name) {
  return file_name.starts_with("selvane-") && file_name.ends_with(".log");
}

std::uint32_t read_log_retention(const fs::path& dir) {
  const auto bytes = read_file_bytes(dir / kLogSettingsFile);
  if (!bytes || !is_valid_utf8(*bytes)) return kDefaultRetentionDays;
  // Parsing without exceptions turns malformed JSON into a discarded value, and then the default
  // applies.
  const auto settings = nlohmann::json::parse(*bytes, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) return kDefaultRetentionDays;
  const auto it = settings.find("retention_days");
  if (it == settings.end()) return kDefaultRetentionDays;
  std::uint64_t days = 0;
  // A negative number, a fraction, a string or any other type gives the default.
  if (it->is_number_unsigned()) {
    days = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    days = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return kDefaultRetentionDays;
  }
  // Keeps the low 32 bits: 4294967301 (2^32 + 5) gives 5, and 4294967296 gives 0, which then
  // becomes 1.
  const auto low = static_cast<std::uint32_t>(days);
  // A retention of 0 would put this start's own new file under the cutoff.
  return low == 0 ? 1 : low;
}

std::string log_settings_text(std::uint32_t retention_days) {
  return fmt::format("{{\"retention_days\":{}}}", retention_days);
}

std::uint32_t purge_old_logs_at(const fs::path& dir, const timespec& now) {
  const std::uint32_t retention = read_log_retention(dir);
  // In whole seconds and 64 bits: even the largest retention stays far from overflow, and a cutoff
  // before any file time simply purges nothing.
  const std::int64_t cutoff_sec =
      static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(retention) * 86'400;
  const long cutoff_nsec = now.tv_nsec;

  DIR* listing = ::opendir(dir.c_str());
  // A folder that cannot be opened deletes nothing but still answers the retention.
  if (listing == nullptr) return retention;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!is_app_log_file(name)) continue;
    const fs::path path = dir / entry->d_name;
    struct stat info {};
    // Names accepted by is_app_log_file only; an entry that cannot be stat'ed is skipped.
    if (::stat(path.c_str(), &info) != 0) continue;  // follows links
    const std::int64_t sec = info.st_mtim.tv_sec;
    const bool older = sec < cutoff_sec || (sec == cutoff_sec && info.st_mtim.tv_nsec < cutoff_nsec);
    if (older) ::unlink(path.c_str());  // a failure (a folder of that name) is ignored
  }
  ::closedir(listing);
  return retention;
}

std::uint32_t purge_old_logs(const fs::path& dir) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return purge_old_logs_at(dir, now);
}

std::expected<LoggingSetup, std::string> init_logging_in(const fs::path& dir, const std::string& start_level,
                                                         const LoggingOptions& options) {
  std::error_code ec;
  // An existing folder is not an error for create_directories.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create log directory: {}", util::os_error_text(ec)));

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto file = create_log_file(dir, local);
  if (!file) return std::unexpected(fmt::format("Failed to create log file: {}", file.error()));

  auto writer = std::make_shared<log::LineWriter>(log::LineWriter::fd_sink(file->second));
  auto filter = log::Filter::parse(start_level);
  // An unparsable start level runs the logger at "info", although the state later stores the start
  // level text as given.
  if (!filter) filter = log::Filter::parse("info");
  auto logger = std::make_shared<log::Logger>(std::move(*filter), writer, options.console,
                                              log::console_colour_enabled(std::getenv("NO_COLOR")));
  log::FilterHandle handle{std::weak_ptr<log::Logger>(logger)};
  if (auto installed = log::install(logger); !installed) {
    // When installing fails, the writer is stopped before returning, and nothing from this logger
    // is kept.
    writer->shutdown();
    return std::unexpected(fmt::format("Failed to set global subscriber: {}", installed.error()));
  }

  // The purge runs after the new file exists and after the logger is installed.
  const std::uint32_t retention = purge_old_logs(dir);
  LoggingSetup setup;
  setup.state = std::make_unique<LoggingState>(dir, std::move(handle), start_level, retention);
  setup.guard = LogWriterGuard(std::move(writer));
  setup.log_file = file->first;
  return setup;
}

std::expected<LoggingSetup, std::string> init_logging(const std::string& start_level,
                                                      const LoggingOptions& options) {
  return init_logging_in(log_directory(), start_level, options);
}

}  // namespace selvane::desktop
