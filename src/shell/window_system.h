#pragma once
// The windows of the shell: GTK windows with a WebKitGTK view on the page. They live in a module of
// their own (selvane-window.so, beside the program) that only window mode loads, so a headless run
// never maps GTK, WebKit and the hundred-odd libraries they pull in.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/channel.h"
#include "shell/context.h"

namespace selvane::shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
};

// Used on the main thread only (it becomes the GTK thread).
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Opens the display and makes the window of each configuration entry on the page at `origin`
  // ("http://127.0.0.1:<port>"). `token_script` is the user script that gives the page its token
  // (never the URL). A file chooser that the web view asks for is shown through `dialogs`.
  virtual std::expected<void, std::string> open(const Context& context, const std::string& origin,
                                                const std::string& token_script,
                                                std::shared_ptr<desktop::Dialogs> dialogs) = 0;
  // The window of `label`, or null.
  virtual Window* get_window(std::string_view label) = 0;
  // Runs the GTK loop until the last window is closed (SIGINT, SIGTERM and SIGHUP close them all);
  // answers the exit status.
  virtual int run() = 0;
};

// Loads the window module from the program's own folder; the error names the file and the cause.
std::expected<std::unique_ptr<WindowSystem>, std::string> load_window_system();
// The module's handle, for its other entry points (the dialog process's).
std::expected<void*, std::string> load_window_module();

// The module's one entry point, looked up by this name.
using MakeWindowSystemFn = WindowSystem* (*)();
inline constexpr const char* kMakeWindowSystemSymbol = "selvane_make_window_system";
inline constexpr const char* kWindowModuleFile = "selvane-window.so";

}  // namespace selvane::shell
