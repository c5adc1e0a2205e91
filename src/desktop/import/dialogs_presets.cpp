/*
 * Commands that open the file and folder dialogs, and that write or read preset JSON files. Each
 * turns the dialog's choice into an answer: null when the user cancels (an empty array for several
 * folders), the chosen path as text otherwise, and "channel closed" when the dialog call throws.
 * Saving writes the preset text atomically to the chosen path after creating its folders. Loading
 * returns the file's bytes only when they are valid UTF-8.
 */
#include "desktop/import/dialogs_presets.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/database_files.h"
#include "desktop/structures/user_files.h"
#include "util/atomic_write.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const std::vector<FileFilter> kSwcFilter{{"SWC files", {"swc"}}};
const std::vector<FileFilter> kCsvFilter{{"CSV files", {"csv"}}};
const std::vector<FileFilter> kJsonFilter{{"JSON files", {"json"}}};

std::string channel_closed() { return "channel closed"; }

// A path as text (bytes that are not UTF-8 become U+FFFD); a URL is its own text already.
ordered_json answer_text(const std::string& chosen) { return path_text(fs::path(chosen)); }

ordered_json answer_list(const std::vector<std::string>& chosen) {
  ordered_json list = ordered_json::array();
  for (const std::string& path : chosen) list.push_back(answer_text(path));
  return list;
}

// Shared by the single-choice dialogs. Any std::exception from `ask` is answered as "channel
// closed", and a missing choice as null.
template <class Ask>
CommandResult ask_one(Ask ask) {
  std::optional<std::string> chosen;
  try {
    chosen = ask();
  } catch (const std::exception&) {
    // The dialog went away without an answer (the window closed while it was open).
    return std::unexpected(channel_closed());
  }
  if (!chosen) return answer(nullptr);
  return answer(answer_text(*chosen));
}

}  // namespace

CommandResult select_swc_file(CommandContext& context, const Args&) {
  return ask_one([&] { return context.state.dialogs.open_file("", kSwcFilter); });
}

CommandResult select_csv_file(CommandContext& context, const Args&) {
  return ask_one([&] { return context.state.dialogs.open_file("", kCsvFilter); });
}

CommandResult select_directory(CommandContext& context, const Args&) {
  return ask_one([&] { return context.state.dialogs.pick_folder(""); });
}

CommandResult select_swc_files(CommandContext& context, const Args&) {
  std::optional<std::vector<std::string>> chosen;
  try {
    chosen = context.state.dialogs.open_files("", kSwcFilter);
  } catch (const std::exception&) {
    return std::unexpected(channel_closed());
  }
  if (!chosen) return answer(nullptr);
  return answer(answer_list(*chosen));
}

CommandResult select_multiple_directories(CommandContext& context, const Args&) {
  std::optional<std::vector<std::string>> chosen;
  try {
    chosen = context.state.dialogs.pick_folders("");
  } catch (const std::exception&) {
    return std::unexpected(channel_closed());
  }
  // When the user cancels, this command answers an empty array rather than null.
  if (!chosen) return answer(ordered_json::array());
  return answer(answer_list(*chosen));
}

CommandResult save_preset_file(CommandContext& context, const Args& args) {
  const std::string content = args.text("content");
  const std::string default_name = args.opt_text("defaultName").value_or("selvane-preset.json");
  SaveAnswer chosen;
  try {
    // ".json" is added before the dialog asks whether to replace a file, so it asks about the file
    // that is then written.
    chosen = context.state.dialogs.save_file_with_extension("", default_name, kJsonFilter, "json",
                                                            ExtensionRule::if_missing);
  } catch (const std::exception&) {
    return std::unexpected(channel_closed());
  }
  // A failure of the dialog itself is passed on with its own text. An empty choice means the user
  // cancelled.
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return answer(nullptr);
  // A URL-form choice is refused before the filesystem is touched.
  if (is_url_form(**chosen)) return std::unexpected(std::string("URL paths not supported"));
  const fs::path target(**chosen);
  // A bare file name has no parent, so nothing is created. Folders that already exist are not an
  // error for create_directories.
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create directory: " + util::os_error_text(ec.value()));
  }
  if (auto written = util::write_file_atomically(target, content); !written)
    return std::unexpected("Failed to write preset file: " + written.error());
  // The answer is the path actually written, as text.
  return answer(answer_text(target.native()));
}

CommandResult load_preset_file(CommandContext& context, const Args&) {
  std::optional<std::string> chosen;
  try {
    chosen = context.state.dialogs.open_file("", kJsonFilter);
  } catch (const std::exception&) {
    return std::unexpected(channel_closed());
  }
  if (!chosen) return answer(nullptr);
  // The URL check comes first, so only a filesystem path is ever read.
  if (is_url_form(*chosen)) return std::unexpected(std::string("URL paths not supported"));
  auto bytes = read_file_bytes(fs::path(*chosen));
  if (!bytes) return std::unexpected("Failed to read preset file: " + bytes.error());
  // Bytes that are not valid UTF-8 are refused rather than passed on as the preset text.
  if (!is_valid_utf8(*bytes))
    return std::unexpected(std::string("Failed to read preset file: stream did not contain valid UTF-8"));
  return answer(std::move(*bytes));
}

}  // namespace selvane::desktop
