/*
 * Implements the log commands the page calls, all working on the log folder and the locked level
 * and retention held in the shared logging state. The folder listing from log_files_newest_first
 * decides which file get_recent_logs reads and the order in which export_text joins files.
 * unicode_upper upper-cases the level filter so that a lower-case filter matches the upper-case
 * level words in a line. Each command holds a state lock only for its own read or write, and
 * passes a broken lock's error text back unchanged.
 */
#include "desktop/logs/log_commands.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/logs/logging.h"
#include "desktop/structures/user_files.h"
#include "util/ascii.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::json;

// rfind takes the last dot, so "a.tar.log" is accepted while "a.log.1" and "x.LOG" are not; dot >
// 0 rejects the bare name ".log".
bool is_log_file(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && file_name.substr(dot + 1) == "log";
}

std::expected<std::vector<fs::path>, std::string> log_files_newest_first(const fs::path& dir,
                                                                         bool (*accept)(std::string_view)) {
  // A folder that cannot be opened fails the whole listing with errno's text; entries that cannot
  // be stat'ed are still listed.
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return std::unexpected(util::os_error_text(errno));
  struct Entry {
    fs::path path;
    std::int64_t sec;
    long nsec;
  };
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !accept(name)) continue;
    Entry e{dir / entry->d_name, 0, 0};
    // stat follows links; when it fails the entry keeps 0 seconds, so it sorts after every file
    // with a readable time.
    struct stat info {};
    if (::stat(e.path.c_str(), &info) == 0) {
      e.sec = info.st_mtim.tv_sec;
      e.nsec = info.st_mtim.tv_nsec;
    }
    entries.push_back(std::move(e));
  }
  ::closedir(listing);
  // Descending by seconds, then by nanoseconds; stable_sort keeps readdir's order for identical
  // times.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.sec != b.sec ? a.sec > b.sec : a.nsec > b.nsec;
  });
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (Entry& e : entries) paths.push_back(std::move(e.path));
  return paths;
}

namespace {

// Encodes a code point as one to four UTF-8 bytes, for example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3,
// then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Upper case by Unicode rules, independent of the process locale: the case table of "C.UTF-8",
// plus the one full mapping a filter is likely to meet (sharp s becomes "SS"). Bytes that are not
// UTF-8 pass through unchanged; without that locale only ASCII letters change.
std::string unicode_upper(std::string_view text) {
  // Created once, on the first call, and kept for the process; when "C.UTF-8" is not available
  // every later call uses the ASCII-only upper-casing.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return util::ascii_upper(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The sequence length follows from the lead byte; a continuation byte or a byte of 0xF8 or
    // above gives 0.
    const std::size_t len = c < 0x80             ? 1
                            : (c & 0xE0) == 0xC0 ? 2
                            : (c & 0xF0) == 0xE0 ? 3
                            : (c & 0xF8) == 0xF0 ? 4
                                                 : 0;
    // A bad lead byte, a sequence cut off by the end of the text or an invalid sequence copies
    // just one byte, and decoding resumes at the next byte.
    if (len == 0 || i + len > text.size() || !is_valid_utf8(text.substr(i, len))) {
      out += text[i++];
      continue;
    }
    // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four; "é" (C3 A9) gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // towupper_l maps one code point to one code point, so the two-letter upper form of U+00DF is
    // written here instead.
    if (cp == 0xDF) {
      out += "SS";
      continue;
    }
    append_utf8(out, static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), utf8)));
  }
  return out;
}

}  // namespace

// Only the filter is upper-cased, not the line, so "warn" matches "WARN" but never a lower-case
// "warn" in a message.
std::vector<std::string> recent_lines(std::string_view text, std::uint32_t count,
                                      const std::optional<std::string>& level_filter) {
  const std::optional<std::string> needle =
      level_filter ? std::optional<std::string>(unicode_upper(*level_filter)) : std::nullopt;
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start < text.size()) {
    // The last line counts even without a final line feed; a text that ends in "\n" adds no empty
    // line, because the loop stops when start reaches the end.
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next != end && line.ends_with('\r')) line.remove_suffix(1);  // only before a line feed
    if (!needle || line.find(*needle) != std::string_view::npos) kept.emplace_back(line);
    start = next;
  }
  // Drops the oldest matches: five matches with count 2 erase the first three, and count 0 leaves
  // none.
  if (kept.size() > count) kept.erase(kept.begin(), kept.end() - count);
  return kept;
}

// Files that cannot be read or are not valid UTF-8 are skipped without a trace; an empty file
// still counts as a file, and a later file gets its header only once earlier text exists.
std::string export_text(const std::vector<fs::path>& files_newest_first) {
  std::string out;
  for (const fs::path& path : files_newest_first) {
    const auto content = read_file_bytes(path);
    if (!content || !is_valid_utf8(*content)) continue;
    if (!out.empty()) out += fmt::format("\n--- {} ---\n", path.filename().string());
    out += *content;
  }
  return out;
}

// Answers the level text as it was stored, not the filter that was parsed from it.
CommandResult get_log_level(CommandContext& context, const Args&) {
  auto level = context.state.logging.level.lock();
  if (!level) return std::unexpected(level.error());
  return json(**level);
}

// Parses before anything changes, so an invalid level leaves both the live filter and the stored
// text as they were; the text is stored only after the reload succeeds.
CommandResult set_log_level(CommandContext& context, const Args& args) {
  const std::string level = args.text("level");
  auto filter = log::Filter::parse(level);
  if (!filter) return std::unexpected(fmt::format("Invalid log level '{}': {}", level, filter.error()));
  if (auto reloaded = context.state.logging.filter.reload(std::move(*filter)); !reloaded) {
    return std::unexpected(fmt::format("Failed to reload log filter: {}", reloaded.error()));
  }
  {
    auto current = context.state.logging.level.lock();
    if (!current) return std::unexpected(current.error());
    **current = level;
  }
  // Written through the new filter, so this line appears only when that filter admits trace.
  log::trace("selvane::logging", fmt::format("Log level set to: {}", level));
  return json(nullptr);
}

CommandResult get_log_retention(CommandContext& context, const Args&) {
  auto days = context.state.logging.retention_days.lock();
  if (!days) return std::unexpected(days.error());
  return json(**days);
}

CommandResult set_log_retention(CommandContext& context, const Args& args) {
  // Zero is refused before anything changes; any other value first replaces the retention in
  // memory, then is written to the settings file that read_log_retention reads at the next start.
  const auto days = static_cast<std::uint32_t>(args.unsigned_integer("days"));
  if (days == 0) return std::unexpected(std::string("Retention must be at least 1 day"));
  {
    auto retention = context.state.logging.retention_days.lock();
    if (!retention) return std::unexpected(retention.error());
    **retention = days;
  }
  const fs::path path = context.state.logging.log_dir / kLogSettingsFile;
  if (auto written = util::write_file_atomically(path, log_settings_text(days)); !written) {
    return std::unexpected(fmt::format("Failed to save log settings: {}", written.error()));
  }
  return json(nullptr);
}

CommandResult log_from_frontend(CommandContext&, const Args& args) {
  // Compared in ASCII lower case, so "WARN" is accepted; any other word, such as "warning", is
  // logged as info.
  const std::string level = util::ascii_lower(args.text("level"));
  const std::string source = "js:" + args.text("module");
  const std::string message = args.text("message");
  log::Level event_level = log::Level::Info;
  if (level == "error")
    event_level = log::Level::Error;
  else if (level == "warn")
    event_level = log::Level::Warn;
  else if (level == "debug")
    event_level = log::Level::Debug;
  else if (level == "trace")
    event_level = log::Level::Trace;
  log::event(event_level, "js", message, {{"module", source}});
  // A trace line from the page is also logged under the back end's own logging target.
  if (event_level == log::Level::Trace)
    log::trace("selvane::logging", fmt::format("[frontend trace] {}", message));
  return json(nullptr);
}

CommandResult get_recent_logs(CommandContext& context, const Args& args) {
  const auto count = static_cast<std::uint32_t>(args.unsigned_integer("count"));
  const auto filter = args.opt_text("levelFilter");
  // Only names that start with "selvane-" are listed here, and the newest of them is read whole
  // into memory; a file that is not valid UTF-8 fails the call.
  auto files = log_files_newest_first(context.state.logging.log_dir, &is_app_log_file);
  if (!files) return std::unexpected(fmt::format("Failed to read log directory: {}", files.error()));
  if (files->empty()) return std::unexpected(std::string("No log files found"));
  auto text = read_file_bytes(files->front());
  if (!text) return std::unexpected(fmt::format("Failed to read log file: {}", text.error()));
  if (!is_valid_utf8(*text)) {
    return std::unexpected(std::string("Failed to read log file: stream did not contain valid UTF-8"));
  }
  return json(recent_lines(*text, count, filter));
}

CommandResult export_logs(CommandContext& context, const Args& args) {
  const fs::path& dir = context.state.logging.log_dir;
  std::error_code ec;
  // An error while checking the folder counts as no folder.
  if (!fs::exists(dir, ec)) {
    return std::unexpected(std::string("No log directory found - no logs have been written yet"));
  }
  // is_log_file accepts any name ending in ".log", so the export also takes log files that are not
  // this application's own.
  auto files = log_files_newest_first(dir, &is_log_file);
  if (!files) return std::unexpected(fmt::format("Failed to read log directory: {}", files.error()));
  if (files->empty()) return std::unexpected(std::string("No log files found"));

  std::string destination;
  if (auto custom = args.opt_text("customPath")) {
    destination = *custom;
  } else {
    const auto answer =
        context.state.dialogs.save_file("Export Logs", "selvane-logs.log", {{"Log files", {"log", "txt"}}});
    // An empty answer from the dialog means it was cancelled.
    if (!answer) return std::unexpected(std::string("Export cancelled"));
    // The dialog may answer a URI (a remote location) rather than a path of this machine.
    if (answer->empty() || is_url_form(*answer)) {
      return std::unexpected(std::string("Invalid save path"));
    }
    destination = *answer;
  }

  const std::string text = export_text(*files);
  // The joined text is written atomically to the chosen path, and that path is the answer.
  if (auto written = util::write_file_atomically(destination, text); !written) {
    return std::unexpected(fmt::format("Failed to write log file: {}", written.error()));
  }
  log::info("selvane", fmt::format("Logs exported to: {}", destination));
  return json(destination);
}

CommandResult get_log_path(CommandContext& context, const Args&) {
  // Reports the folder path even when the folder does not exist yet.
  return json(context.state.logging.log_dir.string());
}

}  // namespace selvane::desktop
