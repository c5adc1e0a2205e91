#pragma once
// Our webview shell: a GTK window with a WebKitGTK view on the page, which the loopback server
// serves from the embedded assets, or, headless, only the server and a printed URL for a browser.
//
// Use (on the main thread): make a builder, take its dialogs, set the command handler and the setup
// hook, build the application from the context, run it. `run` returns when the window is closed or,
// headless, when SIGINT, SIGTERM or SIGHUP arrives.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/channel.h"
#include "shell/context.h"
#include "shell/window_system.h"

namespace selvane::shell {

class Application {
 public:
  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  ~Application();

  // The window of `label`, or null (always null headless).
  Window* get_window(std::string_view label);
  // Runs the event loop on the calling thread and answers its exit status. At its end open dialogs
  // are cancelled and the server stops.
  int run();
  // Origin of the page, without the token: "http://127.0.0.1:<port>".
  std::string origin() const;

 private:
  std::unique_ptr<Impl> impl_;
};

using SetupHook = std::function<void(Application&)>;

class ProcessDialogs;

// The port the window's server asks for first: the page's local storage belongs to its origin, so it
// lasts only while the port stays the same.
inline constexpr std::uint16_t kPreferredPort = 47615;

class ApplicationBuilder {
 public:
  explicit ApplicationBuilder(bool headless);
  ~ApplicationBuilder();

  // The native dialog facility for the commands: GTK file choosers, each in a dialog process of its
  // own (process_dialogs.h), with a window; the answer file
  // (SELVANE_DIALOG_ANSWERS) headless. Lives as long as the process. With a window, the window
  // module is loaded here; if that fails, `build` answers why.
  desktop::Dialogs& dialogs();
  void invoke_handler(desktop::CommandHandler handler);
  void setup(SetupHook hook);
  // Starts the server and, with a window, GTK and the window of each configuration entry.
  std::expected<std::unique_ptr<Application>, std::string> build(Context context);

 private:
  bool headless_;
  std::unique_ptr<WindowSystem> windows_;
  std::string windows_error_;
  std::shared_ptr<desktop::Dialogs> dialogs_;
  std::shared_ptr<ProcessDialogs> window_dialogs_;  // the same as dialogs_, with a window
  desktop::CommandHandler handler_;
  SetupHook hook_;
};

}  // namespace selvane::shell
