#pragma once
// Native file dialogs for the window: GTK file choosers shown on the GTK thread while the asking
// command thread waits for the answer. A dialog is never awaited on the GTK thread (that would stop
// the very loop that must deliver the answer).
#include <memory>
#include <mutex>
#include <set>

#include "desktop/channel.h"
#include "shell/file_dialog_request.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkNativeDialog GtkNativeDialog;

namespace selvane::shell {

class GtkDialogs : public desktop::Dialogs {
 public:
  GtkDialogs();
  ~GtkDialogs() override;

  // GTK thread: the window the dialogs belong to.
  void set_parent(GtkWindow* parent);
  // GTK thread, once the loop has ended: closes open dialogs and answers every waiting command with
  // "cancelled", so that no command thread waits forever; later calls are cancelled at once.
  void shutdown();

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override;
  // The extension is added before the chooser asks whether to replace a file, so the question is
  // about the file that will be written (GTK's own question would be about the name as typed).
  std::optional<std::string> save_file_with_extension(const std::string& title, const std::string& default_name,
                                                      const std::vector<desktop::FileFilter>& filters,
                                                      const std::string& extension) override;
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<desktop::FileFilter>& filters) override;
  std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                     const std::vector<desktop::FileFilter>& filters) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::vector<std::string>> pick_folders(const std::string& title) override;

  // Any of the above, with its starting folder: the chosen paths, or none when cancelled.
  std::optional<std::vector<std::string>> ask(const FileDialogRequest& request);

  struct Request;

 private:
  std::optional<std::vector<std::string>> run(std::shared_ptr<Request> request);
  static int show(void* data);
  static void ask_replace(GtkDialogs* owner, const std::shared_ptr<Request>& request, GtkNativeDialog* chooser,
                          const std::string& path);
  void finish(const std::shared_ptr<Request>& request, std::optional<std::vector<std::string>> answer);

  std::mutex mutex_;
  std::set<std::shared_ptr<Request>> open_;
  bool closed_ = false;
  GtkWindow* parent_ = nullptr;
};

}  // namespace selvane::shell
