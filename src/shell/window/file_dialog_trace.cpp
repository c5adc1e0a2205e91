/*
 * Polls every 50 ms for a shown file chooser dialog on this process's GTK loop, describes it as
 * one JSON object and writes that line to standard error when it differs from the last line
 * written. The last line lives in a heap string owned by the timeout source and deleted by its
 * destroy notify. describe reaches the chooser widget, its list and its sidebar by walking the
 * dialog's children, internal ones included.
 */
#include "shell/window/file_dialog_trace.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/file_dialog_request.h"

namespace selvane::shell {

namespace {

// How often the chooser is looked at; only a change is written.
constexpr guint kTraceIntervalMs = 50;

// The first widget of `type` under `root`, internal children included (the chooser's list, sidebar
// and entry are internal to it).
GtkWidget* find_widget(GtkWidget* root, GType type) {
  // Depth-first walk with an explicit stack, testing each widget before its children.
  std::vector<GtkWidget*> stack{root};
  while (!stack.empty()) {
    GtkWidget* widget = stack.back();
    stack.pop_back();
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (GTK_IS_CONTAINER(widget)) {
      std::vector<GtkWidget*> children;
      gtk_container_forall(
          GTK_CONTAINER(widget),
          +[](GtkWidget* child, gpointer data) { static_cast<std::vector<GtkWidget*>*>(data)->push_back(child); },
          &children);
      // Children are pushed in reverse so the first child is popped first, keeping document order:
      // the match is the first one met top-down.
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  return nullptr;
}

// Only a mapped dialog counts, so a chooser that exists but is hidden gives null and nothing is
// traced.
GtkWidget* shown_chooser_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr && found == nullptr; it = it->next) {
    auto* widget = GTK_WIDGET(it->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  // The list holds no references to the windows, so only the list itself is freed.
  g_list_free(windows);
  return found;
}

// Takes a newly allocated GLib string, copies it into JSON and frees it; null becomes JSON null.
nlohmann::json owned_text(gchar* text) {
  nlohmann::json value = text != nullptr ? nlohmann::json(text) : nlohmann::json(nullptr);
  g_free(text);
  return value;
}

nlohmann::json describe(GtkWidget* dialog) {
  GtkWidget* chooser = find_widget(dialog, GTK_TYPE_FILE_CHOOSER_WIDGET);
  GtkWidget* list = find_widget(dialog, GTK_TYPE_TREE_VIEW);
  GtkWidget* sidebar = find_widget(dialog, GTK_TYPE_PLACES_SIDEBAR);
  GtkTreeModel* rows = list != nullptr ? gtk_tree_view_get_model(GTK_TREE_VIEW(list)) : nullptr;
  // The chooser shows the progress cursor on its window while it loads a folder or the recent files,
  // and gives the list its rows once loaded (or, for a slow folder, while it goes on loading).
  GdkWindow* window = gtk_widget_get_window(dialog);
  // Any cursor set on the dialog's window counts as busy, not only the progress cursor.
  const bool busy = window != nullptr && gdk_window_get_cursor(window) != nullptr;
  nlohmann::json place = nullptr;
  if (sidebar != nullptr) {
    if (GFile* location = gtk_places_sidebar_get_location(GTK_PLACES_SIDEBAR(sidebar))) {
      place = owned_text(g_file_get_uri(location));
      g_object_unref(location);
    }
  }
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  unsigned long xid = 0;
#ifdef GDK_WINDOWING_X11
  // On any backend other than X11, window stays 0.
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) xid = gdk_x11_window_get_xid(window);
#endif
  return {
      {"pid", ::getpid()},
      {"window", xid},
      {"active", gtk_window_is_active(GTK_WINDOW(dialog)) == TRUE},
      {"ready", rows != nullptr && !busy},
      {"place", place},
      {"folder", chooser != nullptr ? owned_text(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)))
                                    : nlohmann::json(nullptr)},
      {"rows", rows != nullptr ? gtk_tree_model_iter_n_children(rows, nullptr) : 0},
      {"focus", focus != nullptr ? nlohmann::json(G_OBJECT_TYPE_NAME(focus)) : nlohmann::json(nullptr)},
      {"chosen", chooser != nullptr ? owned_text(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)))
                                    : nlohmann::json(nullptr)},
  };
}

// With no chooser shown nothing is written and the last line is kept, so the same picture shown
// again later is not written a second time.
gboolean trace_tick(gpointer data) {
  auto* last = static_cast<std::string*>(data);
  GtkWidget* dialog = shown_chooser_dialog();
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  // Invalid UTF-8, as a file name may hold, is replaced rather than making dump throw.
  std::string line = describe(dialog).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (line != *last) {
    *last = line;
    write_fully(STDERR_FILENO, "selvane-file-dialog " + line + "\n");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_file_dialog_trace() {
  const char* trace = std::getenv("SELVANE_DIALOG_TRACE");
  // Only the exact text "1" turns tracing on; "true" or "yes" leave it off.
  if (trace == nullptr || std::string(trace) != "1") return;
  // The source owns the last-line string; removing the source deletes it.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kTraceIntervalMs, &trace_tick, new std::string(),
                     +[](gpointer data) { delete static_cast<std::string*>(data); });
}

}  // namespace selvane::shell
