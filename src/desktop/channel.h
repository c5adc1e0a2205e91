#pragma once
// What the shell offers the command layer: a sink for events to the page, the native dialogs, and
// the handler type through which the shell hands over each call of the page.
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/ascii.h"

namespace selvane::desktop {

// Events go to every connected page (a page reloaded while long work runs still follows it). On the
// channel of the call that sends them they are written before its reply.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

struct FileFilter {
  std::string name;                     // "SWC files"
  std::vector<std::string> extensions;  // without dot: {"swc"}
};

// `path` with "." + `extension` appended when its file name has no extension of its own: one starts at
// a dot that is not the name's first character and may be empty ("fig." has one); "fig", ".json" and
// ".." have none.
inline std::string add_missing_extension(std::string path, const std::string& extension) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") path += "." + extension;
  return path;
}

// How a save dialog for one kind of file completes the name the user chose.
enum class ExtensionRule {
  if_missing,      // a name without an extension of its own gets it: "fig" -> "fig.json"; "fig.txt" stays
  unless_present,  // a name that does not end in it, in any case, gets it: "lab.db" -> "lab.db.png"; "a.PNG"
                   // stays
};

// `path` completed with "." + `extension` by `rule`.
inline std::string complete_file_name(std::string path, const std::string& extension, ExtensionRule rule) {
  if (rule == ExtensionRule::if_missing) return add_missing_extension(std::move(path), extension);
  const std::string suffix = "." + extension;
  if (!util::ends_with_ignoring_ascii_case(path, util::ascii_lower(suffix))) path += suffix;
  return path;
}

// The answer of a save dialog for one kind of file: the path to write (the one the user confirmed),
// none when the user cancelled, or why the name cannot be taken.
using SaveAnswer = std::expected<std::optional<std::string>, std::string>;

// Native dialogs. Each call may block its (command) thread until the user answers; none may be
// called on the window thread. An absent answer means the user cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                               const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> open_file(const std::string& title,
                                               const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                             const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
  virtual std::optional<std::vector<std::string>> pick_folders(const std::string& title) = 0;

  // A save dialog for one kind of file: the chosen name is completed with `extension` by `rule`,
  // and the question whether to replace an existing file is about the completed name, so the path
  // answered is always one the user was asked about. A dialog that asks that question itself (the
  // GTK chooser) completes the name before asking. This default is for dialogs that ask nothing (the
  // answers of a headless run): a completed name that differs from the chosen one and names an
  // existing file is refused, since nobody was asked about replacing it.
  virtual SaveAnswer save_file_with_extension(const std::string& title, const std::string& default_name,
                                              const std::vector<FileFilter>& filters,
                                              const std::string& extension, ExtensionRule rule) {
    auto chosen = save_file(title, default_name, filters);
    if (!chosen) return std::optional<std::string>();
    std::string completed = complete_file_name(*chosen, extension, rule);
    std::error_code ec;
    if (completed != *chosen && std::filesystem::exists(std::filesystem::symlink_status(completed, ec))) {
      return std::unexpected("Not saved: " + completed +
                             " already exists, and the dialog did not ask whether to replace it");
    }
    return std::optional<std::string>(std::move(completed));
  }
};

// The reply of one call: ok with a JSON text, or an error text (sent as a JSON string).
struct Reply {
  bool ok = false;
  std::string body;  // JSON text when ok, plain error text otherwise
};
using ReplyFn = std::function<void(Reply)>;

// Called by the shell for every call of the page, on the thread that delivers messages. Returns false
// when the name is no command (the shell then answers "Command {} not found"); otherwise the call
// belongs to the handler, which calls `reply` exactly once, from any thread.
using CommandHandler = std::function<bool(const std::string& name, nlohmann::json args,
                                          std::shared_ptr<EventSink> events, ReplyFn reply)>;

}  // namespace selvane::desktop
