/*
 * Runs the shell: ApplicationBuilder chooses the dialog facility when it is made, and build makes
 * a token, starts the server with the command handler wrapped by with_dialog_calls, and opens the
 * window if there is one. Application::run calls the setup hook, then runs the window loop or
 * waits headless for a stop signal, and afterwards shuts the window dialogs down before stopping
 * the server.
 */
#include "shell/application.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "shell/answer_file_dialogs.h"
#include "shell/bridge.h"
#include "shell/dialog_calls.h"
#include "shell/process_dialogs.h"
#include "shell/server.h"
#include "shell/token.h"
#include "util/log.h"

namespace selvane::shell {

namespace {

// Headless runs end on SIGINT, SIGTERM or SIGHUP (the terminal closed), each as a quit that lets go
// of the database, never as a kill. The handler only writes to a pipe (async-signal-safe), so it
// works whichever thread the signal lands on.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const char byte = 1;
  // The write's result is discarded; a signal handler has no way to report a failure.
  [[maybe_unused]] const auto n = ::write(stop_pipe[1], &byte, 1);
}

}  // namespace

struct Application::Impl {
  Context context;
  std::string token;
  std::unique_ptr<Server> server;
  std::shared_ptr<desktop::Dialogs> dialogs;
  std::shared_ptr<ProcessDialogs> window_dialogs;  // null headless
  std::unique_ptr<WindowSystem> windows;            // null headless
  SetupHook hook;

  int run_headless() {
    // The token rides in the URL fragment; stdout is flushed so that whoever reads it gets the URL
    // at once.
    const auto url = server->origin() + "/index.html#token=" + token;
    std::fprintf(stdout, "%s\n", url.c_str());
    std::fflush(stdout);
    // The pipe and the handlers are set up only after the URL is printed; without a pipe there is
    // nothing to wait on, so the run ends with status 1.
    if (::pipe(stop_pipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, without SA_RESTART, so a signal interrupts the blocked read with EINTR
    // and the loop below reads again to collect the byte.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    char byte = 0;
    // Any byte, end of file, or an error other than EINTR ends the wait.
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
  }
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  // Also stops the server of an Application that is destroyed without run.
  if (impl_->server) impl_->server->stop();
}

Window* Application::get_window(std::string_view label) {
  return impl_->windows ? impl_->windows->get_window(label) : nullptr;
}

int Application::run() {
  // The hook runs before the loop, so it can already reach windows through get_window.
  if (impl_->hook) impl_->hook(*this);
  const int status = impl_->windows ? impl_->windows->run() : impl_->run_headless();
  // No command waits for a dialog of a window that is gone.
  if (impl_->window_dialogs) impl_->window_dialogs->shutdown();
  impl_->server->stop();
  return status;
}

std::string Application::origin() const { return impl_->server->origin(); }

ApplicationBuilder::ApplicationBuilder(bool headless) : headless_(headless) {
  if (!headless_) {
    auto windows = load_window_system();
    if (windows) {
      windows_ = std::move(*windows);
      window_dialogs_ = std::make_shared<ProcessDialogs>();
      dialogs_ = window_dialogs_;
      return;
    }
    // The error is kept for build instead of ending construction, so dialogs() still hands out the
    // answer-file dialogs set below.
    windows_error_ = std::move(windows.error());
  }
  // Headless, or in place of the window's until `build` reports that the window cannot be made.
  dialogs_ = AnswerFileDialogs::from_environment();
}

ApplicationBuilder::~ApplicationBuilder() = default;

desktop::Dialogs& ApplicationBuilder::dialogs() { return *dialogs_; }

void ApplicationBuilder::invoke_handler(desktop::CommandHandler handler) { handler_ = std::move(handler); }

void ApplicationBuilder::setup(SetupHook hook) { hook_ = std::move(hook); }

std::expected<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(Context context) {
  // A window module that failed to load fails build before any token or server is made.
  if (!windows_error_.empty()) return std::unexpected(windows_error_);
  auto impl = std::make_unique<Application::Impl>();
  impl->dialogs = dialogs_;
  impl->window_dialogs = window_dialogs_;
  impl->hook = std::move(hook_);
  auto token = make_token();
  if (!token) return std::unexpected(token.error());
  impl->token = std::move(*token);

  ServerOptions options;
  options.assets = context.assets;
  options.token = impl->token;
  options.handler = with_dialog_calls(std::move(handler_), dialogs_);
  // Only the window asks for kPreferredPort, since its saved settings depend on the origin;
  // headless passes 0.
  options.preferred_port = headless_ ? 0 : kPreferredPort;
  auto server = Server::start(std::move(options));
  if (!server) return std::unexpected(server.error());
  impl->server = std::move(*server);
  if (!headless_ && impl->server->port() != kPreferredPort) {
    log::warn("selvane::shell",
              "The preferred port is taken; the page's saved settings are not available this time",
              {{"port", std::to_string(kPreferredPort)}});
  }
  // context.assets was already copied into the options, so the context can move now.
  impl->context = std::move(context);

  if (windows_) {
    if (auto opened = windows_->open(impl->context, impl->server->origin(), token_user_script(impl->token),
                                   dialogs_); !opened) {
      // The server started above is stopped, so no listener outlives the failed build.
      impl->server->stop();
      return std::unexpected(opened.error());
    }
    impl->windows = std::move(windows_);
  }
  return std::make_unique<Application>(std::move(impl));
}

}  // namespace selvane::shell
