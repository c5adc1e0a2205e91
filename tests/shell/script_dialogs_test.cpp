// The page's alerts, confirmations and prompts in the window: titled with the program's name, with
// the buttons and the entry of their kind. Needs a display (scripts/e2e.sh runs it under xvfb-run).
#include "shell/window/script_dialogs.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

// The labels of the Cancel and OK responses ("" where the dialog has no such button).
std::vector<std::string> button_labels(GtkWidget* dialog) {
  std::vector<std::string> labels;
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    labels.emplace_back(button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "");
  }
  return labels;
}

TEST(GtkDialogsOnDisplay, ScriptDialogsCarryTheProgramNameAndTheirKindsButtons) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  struct Case {
    ScriptDialogKind kind;
    std::vector<std::string> buttons;
    bool entry;
  };
  const Case cases[] = {
      {ScriptDialogKind::Alert, {"", "_OK"}, false},
      {ScriptDialogKind::Confirm, {"_Cancel", "_OK"}, false},
      {ScriptDialogKind::Prompt, {"_Cancel", "_OK"}, true},
      {ScriptDialogKind::LeaveConfirm, {"_Stay", "_Leave"}, false},
  };
  for (const Case& c : cases) {
    GtkWidget* dialog = make_script_dialog(nullptr, "Selvane Desktop", c.kind, "Close anyway?", "typed");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Selvane Desktop");
    EXPECT_EQ(button_labels(dialog), c.buttons);
    GtkEntry* entry = script_dialog_entry(dialog);
    EXPECT_EQ(entry != nullptr, c.entry);
    if (entry != nullptr) EXPECT_STREQ(gtk_entry_get_text(entry), "typed");
    gtk_widget_destroy(dialog);
  }
}

}  // namespace
}  // namespace selvane::shell
