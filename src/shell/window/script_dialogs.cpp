/*
 * Replaces WebKit's own script dialogs with GTK message dialogs titled with a caller-given string.
 * use_titled_script_dialogs connects on_script_dialog with a heap copy of the title, and the
 * closure's destroy notifier frees that copy. For each signal the handler maps WebKit's dialog
 * type to a ScriptDialogKind, builds the dialog with make_script_dialog, runs it modally, and
 * writes the answer back into the WebKit dialog before destroying the widget. A prompt's text
 * entry is attached to the dialog as object data under kEntryKey, and script_dialog_entry reads it
 * back from there.
 */
#include "shell/window/script_dialogs.h"

namespace selvane::shell {

namespace {

constexpr const char* kEntryKey = "selvane-script-dialog-entry";

ScriptDialogKind kind_of(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return ScriptDialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return ScriptDialogKind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return ScriptDialogKind::LeaveConfirm;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  return ScriptDialogKind::Alert;
}

// Returning TRUE marks the signal as handled, so WebKit does not go on to show its own dialog as
// well.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer user) {
  const auto* title = static_cast<const std::string*>(user);
  const ScriptDialogKind kind = kind_of(webkit_script_dialog_get_dialog_type(dialog));
  const char* default_text =
      kind == ScriptDialogKind::Prompt ? webkit_script_dialog_prompt_get_default_text(dialog) : nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A view that is not yet inside a window has a non-window widget as its toplevel; the dialog
  // then gets no parent rather than a wrongly cast one.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* box =
      make_script_dialog(parent, *title, kind, webkit_script_dialog_get_message(dialog), default_text);
  // The page waits for the answer, as it does for WebKit's own dialog.
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  // Any response other than OK counts as a refusal, including closing the window or pressing
  // Escape: Cancel for a confirm, Stay before leaving the page.
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (kind) {
    case ScriptDialogKind::Confirm:
    case ScriptDialogKind::LeaveConfirm:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted ? TRUE : FALSE);
      break;
    case ScriptDialogKind::Prompt:
      // A cancelled prompt answers null: no text is set.
      if (accepted) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(script_dialog_entry(box)));
      break;
    case ScriptDialogKind::Alert:
      break;
  }
  gtk_widget_destroy(box);
  return TRUE;
}

}  // namespace

GtkWidget* make_script_dialog(GtkWindow* parent, const std::string& title, ScriptDialogKind kind,
                              const char* message, const char* default_text) {
  const GtkMessageType type = kind == ScriptDialogKind::Alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
  // With GTK_BUTTONS_NONE each kind adds its own labelled buttons below. The message goes through
  // "%s", so a percent sign in the page's text is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", message != nullptr ? message : "");
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  switch (kind) {
    case ScriptDialogKind::Alert:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case ScriptDialogKind::Confirm:
    case ScriptDialogKind::Prompt:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
    case ScriptDialogKind::LeaveConfirm:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
      break;
  }
  // OK (or Leave) is the default response, so Enter accepts. Because the prompt's entry activates
  // the default, Enter typed in the entry submits its text.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (kind == ScriptDialogKind::Prompt) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), default_text != nullptr ? default_text : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), entry);
    gtk_widget_show(entry);
    g_object_set_data(G_OBJECT(dialog), kEntryKey, entry);
  }
  return dialog;
}

GtkEntry* script_dialog_entry(GtkWidget* dialog) {
  auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), kEntryKey));
  return entry != nullptr ? GTK_ENTRY(entry) : nullptr;
}

void use_titled_script_dialogs(WebKitWebView* view, const std::string& title) {
  // The title is copied because the caller's string need not outlive the view. The lambda deletes
  // the copy when the handler is disconnected or the view is finalised.
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new std::string(title),
                        +[](gpointer user, GClosure*) { delete static_cast<std::string*>(user); },
                        G_CONNECT_DEFAULT);
}

}  // namespace selvane::shell
