// selvane: the desktop program. One process, one window (or, with --headless or without a display,
// only the loopback server for a browser); each native file dialog runs in a short-lived process of
// its own, this program started with --file-dialog. Start-up runs in a fixed order: level, logging, the shell
// builder with its dialogs, the five state objects, the command handler and setup hook, the context
// (on a thread with an 8 MiB stack), then the event loop on this thread until the window closes.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/dispatch.h"
#include "desktop/logs/logging.h"
#include "shell/application.h"
#include "shell/context.h"
#include "shell/process_dialogs.h"
#include "util/allocator.h"
#include "util/log.h"

namespace {

using namespace selvane;

constexpr int kPanicStatus = 101;
constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

[[noreturn]] void fatal(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

bool has_argument(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i) {
    // Compared as bytes: an argument that is not valid UTF-8 simply does not match.
    if (argv[i] != nullptr && wanted == argv[i]) return true;
  }
  return false;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

void app_setup_hook(shell::Application& app) {
  shell::Window* window = app.get_window("main");
  if (window == nullptr) return;
  window->show();
  window->set_focus();
}

struct ContextResult {
  std::optional<shell::Context> context;
  std::string error;
};

void* build_context_thread(void* data) {
  auto* result = static_cast<ContextResult*>(data);
  try {
    result->context = shell::build_context();
  } catch (const std::exception& e) {
    result->error = e.what();
  } catch (...) {
    result->error = "unknown error";
  }
  return nullptr;
}

// The context is built on its own thread with a large stack, and the main thread waits for it.
shell::Context build_context_on_big_stack() {
  pthread_attr_t attr;
  ContextResult result;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &result) != 0) {
    fatal("unable to create thread with 8MiB stack", kPanicStatus);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!result.context) {
    fatal("the generated application context failed during creation: " + result.error, kPanicStatus);
  }
  return std::move(*result.context);
}

}  // namespace

int main(int argc, char** argv) {
  // A dialog process of the window (process_dialogs.h): one file chooser, nothing of the program.
  if (argc == 2 && std::string_view(argv[1]) == shell::kFileDialogArgument) return shell::run_file_dialog_process();
  // Standard output may be a pipe that its reader closed (a terminal gone, a test harness done);
  // writing a log line there must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  util::keep_freed_memory_for_reuse();

  // 1. The start level.
  const std::string level = has_argument(argc, argv, "--debug") ? "debug" : "info";

  // 2. Logging.
  auto logging = desktop::init_logging(level);
  if (!logging) fatal("Failed to initialize logging: " + logging.error(), 1);
  desktop::LogWriterGuard guard = std::move(logging->guard);

  // 3. The first two events (the second never passes the start filter).
  log::info("selvane", fmt::format("Selvane desktop starting (log level: {})", level));
  log::trace("selvane", "Selvane desktop trace logging initialized");

  // 4. The shell builder and its native dialogs.
  bool headless = has_argument(argc, argv, "--headless");
  if (!headless && !has_display()) {
    std::fprintf(stderr, "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set); running headless\n");
    headless = true;
  }
  shell::ApplicationBuilder builder(headless);
  desktop::Dialogs& dialogs = builder.dialogs();

  // 5. The five state objects, in their fixed order (the metadata fields last).
  desktop::StateObjects states = desktop::create_state_objects(std::move(logging->state));
  desktop::AppState app_state = states.view(dialogs);

  // 6. The command handler and the setup hook.
  builder.invoke_handler([&app_state](const std::string& name, nlohmann::json args,
                                      std::shared_ptr<desktop::EventSink> events, desktop::ReplyFn reply) {
    return desktop::dispatch_invoke(app_state, name, std::move(args), std::move(events), std::move(reply));
  });
  builder.setup(app_setup_hook);

  // 7. The context, on its own thread.
  shell::Context context = build_context_on_big_stack();

  // 8. The application and its event loop.
  auto app = builder.build(std::move(context));
  if (!app) fatal("error while running selvane application: " + app.error(), kPanicStatus);
  const int status = (*app)->run();

  // 9. (The window closed, or SIGINT, SIGTERM or SIGHUP ended the loop; the server takes no more
  // calls.) Let go of the database as every switch of database does (its log folded into the file it
  // belongs to), once the command that holds it, if any, has stopped (bounded); flush and stop the log
  // writer, then end the process without waiting for command tasks that may still run. The lock stays
  // taken until the end.
  [[maybe_unused]] const auto database = desktop::close_database_at_exit(*states.database, *states.cancellation);
  guard.release();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
