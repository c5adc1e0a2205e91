#pragma once
// The page's own messages (alert, confirm, prompt) in the window: GTK message dialogs titled with the
// program's name. WebKit's default ones are titled "JavaScript - <page address>", which tells the
// user nothing and shows the loopback server's port.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace selvane::shell {

enum class ScriptDialogKind { Alert, Confirm, Prompt, LeaveConfirm };

// A modal message dialog over `parent` (may be null) titled `title`, with the buttons of its kind:
// OK for an alert; Cancel and OK for a confirmation; Cancel and OK with a text entry (holding
// `default_text`, reachable by `script_dialog_entry`) for a prompt; "Stay" and "Leave" before leaving
// the page. The caller runs and destroys it.
GtkWidget* make_script_dialog(GtkWindow* parent, const std::string& title, ScriptDialogKind kind,
                              const char* message, const char* default_text = nullptr);

// The text entry of a prompt dialog; null for the other kinds.
GtkEntry* script_dialog_entry(GtkWidget* dialog);

// Shows the web view's script dialogs through `make_script_dialog`, titled `title`.
void use_titled_script_dialogs(WebKitWebView* view, const std::string& title);

}  // namespace selvane::shell
