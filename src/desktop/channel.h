#pragma once
// What the shell offers the command layer: a sink for events to the page, the native dialogs, and
// the handler type through which the shell hands over each call of the page.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace selvane::desktop {

// Events go to the page that made the call. A command's events are written before its reply.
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

  // A save dialog for one kind of file: a name chosen without an extension gets `extension`
  // (add_missing_extension), and the question whether to replace an existing file is about the name
  // with it. This default adds it to the answer; a dialog that asks that question itself (the GTK
  // chooser) adds it before asking.
  virtual std::optional<std::string> save_file_with_extension(const std::string& title,
                                                              const std::string& default_name,
                                                              const std::vector<FileFilter>& filters,
                                                              const std::string& extension) {
    auto chosen = save_file(title, default_name, filters);
    if (chosen) *chosen = add_missing_extension(std::move(*chosen), extension);
    return chosen;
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
