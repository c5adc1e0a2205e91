#pragma once
// What the shell offers the command layer: a sink for events to the page, the native dialogs, and
// the handler type through which the shell hands over each call of the page.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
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
