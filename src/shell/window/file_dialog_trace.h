#pragma once
// What the dialog process's chooser shows, written to standard error for a script that plays the user
// at the real chooser: with SELVANE_DIALOG_TRACE=1 (off by default) one line is written each time the
// picture changes, "selvane-file-dialog " and a JSON object:
//   pid, window (the X window, 0 elsewhere), active (it has the keyboard),
//   ready   the listing is there and loaded (the list has its rows and no busy cursor shows),
//   place   the sidebar's chosen place as a URI ("recent:///" for Recent files), or null,
//   folder  the folder shown, or null,
//   rows    the rows the list shows (after the filter),
//   focus   the type of the widget with the keyboard focus (GtkTreeView: the list,
//           GtkFileChooserEntry: the location entry), or null,
//   chosen  the file that Open would answer now (the selected row, or the path typed), or null.
// A script then sends a key only once the chooser can take it, and waits for its effect before the
// next: a chooser still loading its folder drops keys.

namespace selvane::shell {

// On this process's GTK loop, from now on; does nothing unless SELVANE_DIALOG_TRACE is "1".
void start_file_dialog_trace();

}  // namespace selvane::shell
