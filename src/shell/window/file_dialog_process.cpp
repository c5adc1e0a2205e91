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

namespace {

// How long the process waits, after an answer, for the user's recent files to be written.
constexpr guint kRecentSaveWaitMs = 1000;

struct DialogRun {
  bool cancelled = false;       // the program closed the control pipe
  guint control_source = 0;     // watches the control pipe until it closes
  unsigned recent_writes = 0;   // times the recent files were written (or read anew) since the start
};

// The chooser notes a chosen file in the user's recent files, but GtkRecentManager writes them out
// from a timeout on the loop, a quarter second after the change: a process that ended with the answer
// would lose the note, and the file would never show under Recent. So after an answer the loop runs
// on until they are written, for a second at most. A write already done before this point is only
// seen by the wait running out.
void wait_for_recent_files(DialogRun& run, unsigned writes_before) {
  bool timed_out = false;
  const guint timer = g_timeout_add(
      kRecentSaveWaitMs,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (run.recent_writes == writes_before && !timed_out && !run.cancelled) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
}

}  // namespace

// Reads one request from `in_fd` up to its end, shows the chooser, writes the answer to `out_fd`.
// Nothing is ever written to `control_fd`: once its other end is closed (the program cancels the
// dialog, or is gone) the chooser is closed and the answer is a cancel.
// Answers the exit status: 0 answered (cancel included), 1 a bad request, 2 no display.
extern "C" __attribute__((visibility("default"))) int selvane_run_file_dialog(int in_fd, int control_fd, int out_fd) {
  using namespace selvane::shell;
  const auto request = file_dialog_request_from_json(read_to_end(in_fd));
  if (!request) return 1;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  DialogRun run;
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  // After the manager's own handler, which writes the file.
  const gulong recent_handler = g_signal_connect_after(
      recent, "changed", G_CALLBACK(+[](GtkRecentManager*, gpointer data) {
        static_cast<DialogRun*>(data)->recent_writes += 1;
      }),
      &run);
  GtkDialogs dialogs;
  // The program closes the control pipe to cancel the dialog (its window closed), or dies.
  run.control_source = g_unix_fd_add(
      control_fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_IN),
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        auto* run = static_cast<DialogRun*>(data);
        run->cancelled = true;
        run->control_source = 0;
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &run);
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
  gtk_main();
  // Cancelled from outside: close the chooser and answer the waiting thread.
  dialogs.shutdown();
  asking.join();
  if (answer && !run.cancelled) wait_for_recent_files(run, run.recent_writes);
  g_signal_handler_disconnect(recent, recent_handler);
  if (run.control_source != 0) g_source_remove(run.control_source);
  const nlohmann::json out = answer ? nlohmann::json(*answer) : nlohmann::json(nullptr);
  write_fully(out_fd, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return 0;
}
