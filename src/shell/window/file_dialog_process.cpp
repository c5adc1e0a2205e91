// The dialog process's side of the window module: one GTK file chooser, asked for on standard input
// and answered on standard output (see shell/file_dialog_request.h). The chooser runs in a process
// of its own because it opens and closes the files it lists (to tell their type): in the program's
// process that would drop every POSIX lock the program holds on a listed file, its open neuron
// database among them.
#include <string>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "shell/file_dialog_request.h"
#include "shell/window/file_dialog_trace.h"
#include "shell/window/gtk_dialogs.h"

// Reads one request from `in_fd` up to its end, shows the chooser, writes the answer to `out_fd`.
// Nothing is ever written to `control_fd`: once its other end is closed (the program cancels the
// dialog, or is gone) the chooser is closed and the answer is a cancel.
// Answers the exit status: 0 answered (cancel included), 1 a bad request, 2 no display.
extern "C" __attribute__((visibility("default"))) int selvane_run_file_dialog(int in_fd, int control_fd, int out_fd) {
  using namespace selvane::shell;
  const auto request = file_dialog_request_from_json(read_to_end(in_fd));
  if (!request) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkDialogs dialogs;
  // The program closes the control pipe to cancel the dialog (its window closed), or dies.
  g_unix_fd_add(
      control_fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_IN),
      +[](gint, GIOCondition, gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  start_file_dialog_trace();
  std::optional<std::vector<std::string>> answer;
  std::thread asking([&] {
    answer = dialogs.ask(*request);
    g_idle_add(
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  // The end of the GTK loop also writes the user's recent files, where the chooser noted the chosen
  // files before it answered (see GtkDialogs).
  gtk_main();
  // Cancelled from outside: close the chooser and answer the waiting thread.
  dialogs.shutdown();
  asking.join();
  const nlohmann::json out = answer ? nlohmann::json(*answer) : nlohmann::json(nullptr);
  write_fully(out_fd, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return 0;
}
