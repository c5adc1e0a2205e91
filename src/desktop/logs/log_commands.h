#pragma once
// The log commands: read and change the live level and the retention, write the page's own lines
// into the back end's log, read the newest lines of the current log file, export every log file
// into one text file, and report the log folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/command.h"

namespace selvane::desktop {

CommandResult get_log_level(CommandContext& context, const Args& args);
CommandResult set_log_level(CommandContext& context, const Args& args);
CommandResult get_log_retention(CommandContext& context, const Args& args);
CommandResult set_log_retention(CommandContext& context, const Args& args);
CommandResult log_from_frontend(CommandContext& context, const Args& args);
CommandResult get_recent_logs(CommandContext& context, const Args& args);
CommandResult export_logs(CommandContext& context, const Args& args);
CommandResult get_log_path(CommandContext& context, const Args& args);

// Names whose extension is exactly "log" (".log" alone has none).
bool is_log_file(std::string_view file_name);

// The folder's own entries accepted by `accept`, newest modification first; equal times keep the
// listing's order, and an unreadable time counts as 1970. The error is the operating system's text.
std::expected<std::vector<std::filesystem::path>, std::string> log_files_newest_first(
    const std::filesystem::path& dir, bool (*accept)(std::string_view));

// Lines of a log text (a CR before LF dropped), those containing the upper-cased filter, the last
// `count` of them in file order.
std::vector<std::string> recent_lines(std::string_view text, std::uint32_t count,
                                      const std::optional<std::string>& level_filter);

// Every readable UTF-8 file in the given order; each after the first non-empty text is preceded by
// "\n--- NAME ---\n".
std::string export_text(const std::vector<std::filesystem::path>& files_newest_first);

}  // namespace selvane::desktop
