#pragma once
// GTK file choosers, shown on the GTK thread while the asking thread waits for the answer; the dialog
// process (file_dialog_process.cpp) runs one. A dialog is never awaited on the GTK thread (that would
// stop the very loop that must deliver the answer).
#include <memory>
#include <mutex>
#include <set>

#include "desktop/channel.h"
#include "shell/file_dialog_request.h"

typedef struct _GtkNativeDialog GtkNativeDialog;

namespace selvane::shell {

class GtkDialogs : public RequestDialogs {
 public:
  GtkDialogs();
  ~GtkDialogs() override;

  // GTK thread, once the loop has ended: closes open dialogs and answers every waiting command with
  // "cancelled", so that no command thread waits forever; later calls are cancelled at once.
  void shutdown();

  std::optional<std::vector<std::string>> ask(FileDialogRequest request) override;

  struct Request;

 private:
  std::optional<std::vector<std::string>> run(std::shared_ptr<Request> request);
  static int show(void* data);
  static void ask_replace(GtkDialogs* owner, const std::shared_ptr<Request>& request, GtkNativeDialog* chooser,
                          const std::string& path);
  // Answers an accepted chooser once GTK has noted `chosen` (its files as it has them) in the user's
  // recent files, for a second at most; anything else at once.
  struct NoteWait;
  static void finish_once_noted(GtkDialogs* owner, const std::shared_ptr<Request>& request,
                                std::optional<std::vector<std::string>> answer,
                                const std::vector<std::string>& chosen);
  static int answer_once_noted(void* data);
  void finish(const std::shared_ptr<Request>& request, std::optional<std::vector<std::string>> answer);

  std::mutex mutex_;
  std::set<std::shared_ptr<Request>> open_;
  bool closed_ = false;
};

}  // namespace selvane::shell
