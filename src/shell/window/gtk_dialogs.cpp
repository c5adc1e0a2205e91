#include "shell/window/gtk_dialogs.h"

#include <atomic>
#include <cctype>
#include <future>

#include <gtk/gtk.h>

namespace selvane::shell {

struct GtkDialogs::Request {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  std::string title;
  std::string default_name;
  std::string
      ensure_extension;  // save: completes the chosen name by `extension_rule`, before asking to replace
  desktop::ExtensionRule extension_rule = desktop::ExtensionRule::if_missing;
  std::string start_folder;  // empty: GTK's own choice
  std::vector<desktop::FileFilter> filters;
  std::promise<std::optional<std::vector<std::string>>> answer;
  GtkFileChooserNative* dialog = nullptr;
  gulong response_handler = 0;
  std::atomic<bool> done{false};  // answered; the promise is fulfilled exactly once
};

namespace {

struct ShowData {
  GtkDialogs* owner;
  std::shared_ptr<GtkDialogs::Request> request;
};

struct ResponseData {
  GtkDialogs* owner;
  std::shared_ptr<GtkDialogs::Request> request;
};

// "*.swc" matches "A.SWC" too: GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

struct ReplaceData {
  GtkDialogs* owner;
  std::shared_ptr<GtkDialogs::Request> request;
  GtkNativeDialog* chooser;  // a reference of its own
  std::string path;
};

}  // namespace

// The chosen file exists: asks whether to replace it. Yes answers the path; no shows the chooser again.
void GtkDialogs::ask_replace(GtkDialogs* owner, const std::shared_ptr<Request>& request,
                             GtkNativeDialog* chooser, const std::string& path) {
  gchar* name = g_path_get_basename(path.c_str());
  GtkWidget* question =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                             "A file named \u201c%s\u201d already exists. Do you want to replace it?", name);
  g_free(name);
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  g_object_ref(chooser);
  g_signal_connect_data(
      question, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer user) {
        auto* data = static_cast<ReplaceData*>(user);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        // Shut down meanwhile: the request is answered already and the chooser destroyed.
        if (!data->request->done) {
          if (response == GTK_RESPONSE_ACCEPT) {
            data->request->dialog = nullptr;
            data->owner->finish(data->request, std::vector<std::string>{data->path});
            g_object_unref(data->chooser);  // the chooser's own reference, as after any answer
          } else {
            gtk_native_dialog_show(data->chooser);
          }
        }
        g_object_unref(data->chooser);
      }),
      new ReplaceData{owner, request, chooser, path},
      +[](gpointer user, GClosure*) { delete static_cast<ReplaceData*>(user); }, G_CONNECT_DEFAULT);
  gtk_widget_show(question);
}

// GTK notes the files of an accepted chooser in the user's recent files, but only once it has learnt
// each one's type, off the loop, after the answer: a process that ends on the answer (the dialog
// process does) could end before the note, and the file would never show under Recent. So the answer
// waits on the loop until every chosen file is noted (the end of the GTK loop writes them out), for
// a second at most: recent files may be turned off, or a file be gone.
struct GtkDialogs::NoteWait {
  GtkDialogs* owner;
  std::shared_ptr<Request> request;
  std::optional<std::vector<std::string>> answer;
  std::vector<std::string> uris;
  gint64 give_up_at;  // monotonic microseconds
};

namespace {

constexpr gint64 kRecentNoteWaitUs = 1000000;
constexpr guint kRecentNoteCheckMs = 10;

bool recent_files_kept() {
  gboolean enabled = TRUE;
  gint max_age = -1;
  g_object_get(gtk_settings_get_default(), "gtk-recent-files-enabled", &enabled, "gtk-recent-files-max-age",
               &max_age, nullptr);
  return enabled == TRUE && max_age != 0;
}

// gtk_recent_manager_has_item complains while there are no recent files at all; looking one up does not.
bool is_recent_file(const std::string& uri) {
  GtkRecentInfo* info =
      gtk_recent_manager_lookup_item(gtk_recent_manager_get_default(), uri.c_str(), nullptr);
  if (info == nullptr) return false;
  gtk_recent_info_unref(info);
  return true;
}

}  // namespace

int GtkDialogs::answer_once_noted(void* data) {
  auto* wait = static_cast<NoteWait*>(data);
  // Answered meanwhile (shut down): nothing more to do, and the owner may be gone.
  if (wait->request->done) return G_SOURCE_REMOVE;
  bool noted = true;
  for (const auto& uri : wait->uris) noted = noted && is_recent_file(uri);
  if (!noted && g_get_monotonic_time() < wait->give_up_at) return G_SOURCE_CONTINUE;
  wait->owner->finish(wait->request, std::move(wait->answer));
  return G_SOURCE_REMOVE;
}

void GtkDialogs::finish_once_noted(GtkDialogs* owner, const std::shared_ptr<Request>& request,
                                   std::optional<std::vector<std::string>> answer,
                                   const std::vector<std::string>& chosen) {
  if (!answer || !recent_files_kept()) {
    owner->finish(request, std::move(answer));
    return;
  }
  auto wait = std::make_unique<NoteWait>(
      NoteWait{owner, request, std::move(answer), {}, g_get_monotonic_time() + kRecentNoteWaitUs});
  for (const auto& path : chosen) {
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      wait->uris.emplace_back(uri);
      g_free(uri);
    }
  }
  if (answer_once_noted(wait.get()) == G_SOURCE_REMOVE) return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRecentNoteCheckMs, &GtkDialogs::answer_once_noted, wait.release(),
      +[](gpointer data) { delete static_cast<NoteWait*>(data); });
}

GtkDialogs::GtkDialogs() = default;
GtkDialogs::~GtkDialogs() = default;

std::optional<std::vector<std::string>> GtkDialogs::run(std::shared_ptr<Request> request) {
  auto answer = request->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    open_.insert(request);
  }
  // Always queued onto the GTK loop: g_main_context_invoke would run the dialog right here, on the
  // command thread, whenever the loop is not running (before it starts or after the window closed).
  g_idle_add(&GtkDialogs::show, new ShowData{this, request});
  return answer.get();
}

void GtkDialogs::finish(const std::shared_ptr<Request>& request,
                        std::optional<std::vector<std::string>> answer) {
  if (request->done.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    open_.erase(request);
  }
  request->answer.set_value(std::move(answer));
}

int GtkDialogs::show(void* data) {
  std::unique_ptr<ShowData> show_data(static_cast<ShowData*>(data));
  auto request = show_data->request;
  // A request cancelled by shutdown is not shown (and its owner is not touched).
  if (request->done) return G_SOURCE_REMOVE;
  GtkDialogs* self = show_data->owner;
  const bool saving = request->action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), nullptr, request->action,
                                                             saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple ? TRUE : FALSE);
  // A starting folder deleted meanwhile gives way to the user's home: left alone, the chooser would
  // open on its recent files.
  if (!request->start_folder.empty()) {
    const bool present = g_file_test(request->start_folder.c_str(), G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(chooser, present ? request->start_folder.c_str() : g_get_home_dir());
  }
  if (saving) {
    // With an extension to add, the question is asked once the name is complete (see ask_replace).
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, request->ensure_extension.empty() ? TRUE : FALSE);
    // A default may be a whole path (the page proposes "<folder>/<name>.csv"): open its folder.
    const std::string& proposed = request->default_name;
    if (g_path_is_absolute(proposed.c_str())) {
      gchar* folder = g_path_get_dirname(proposed.c_str());
      gchar* name = g_path_get_basename(proposed.c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else if (!proposed.empty()) {
      gtk_file_chooser_set_current_name(chooser, proposed.c_str());
    }
  }
  for (const auto& f : request->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
  request->dialog = dialog;
  request->response_handler = g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer user) {
        auto* rd = static_cast<ResponseData*>(user);
        std::optional<std::vector<std::string>> answer;
        std::vector<std::string> chosen;  // as the chooser has them, before an extension is added
        if (response == GTK_RESPONSE_ACCEPT) {
          std::vector<std::string> paths;
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          for (GSList* it = files; it != nullptr; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
          }
          g_slist_free(files);
          if (!paths.empty()) answer = paths;
          chosen = std::move(paths);
        }
        if (answer && !rd->request->ensure_extension.empty()) {
          answer->front() = desktop::complete_file_name(answer->front(), rd->request->ensure_extension,
                                                        rd->request->extension_rule);
          if (g_file_test(answer->front().c_str(), G_FILE_TEST_EXISTS)) {
            ask_replace(rd->owner, rd->request, native, answer->front());
            return;
          }
        }
        rd->request->dialog = nullptr;
        finish_once_noted(rd->owner, rd->request, std::move(answer), chosen);
        g_object_unref(native);
      }),
      new ResponseData{self, request},
      +[](gpointer user, GClosure*) { delete static_cast<ResponseData*>(user); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

void GtkDialogs::shutdown() {
  std::set<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open.swap(open_);
  }
  for (const auto& request : open) {
    if (GtkFileChooserNative* dialog = request->dialog) {
      request->dialog = nullptr;
      g_signal_handler_disconnect(dialog, request->response_handler);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);
    }
    if (!request->done.exchange(true)) request->answer.set_value(std::nullopt);
  }
}

std::optional<std::vector<std::string>> GtkDialogs::ask(FileDialogRequest request) {
  auto r = std::make_shared<Request>();
  switch (request.kind) {
    case FileDialogKind::open_file:
      break;
    case FileDialogKind::open_files:
      r->multiple = true;
      break;
    case FileDialogKind::pick_folder:
      r->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      break;
    case FileDialogKind::pick_folders:
      r->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      r->multiple = true;
      break;
    case FileDialogKind::save_file:
      r->action = GTK_FILE_CHOOSER_ACTION_SAVE;
      break;
  }
  r->title = request.title;
  r->default_name = request.default_name;
  r->ensure_extension = request.ensure_extension;
  r->extension_rule = request.extension_rule;
  r->filters = request.filters;
  r->start_folder = request.start_folder;
  return run(r);
}

}  // namespace selvane::shell
