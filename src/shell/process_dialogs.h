#pragma once
// The window's native dialogs, each shown by a dialog process of its own: the program started again
// as `selvane --file-dialog`, which runs one GTK file chooser and prints the chosen paths. A chooser
// opens and closes every file it lists to tell its type, and closing any descriptor of a file drops
// all the POSIX locks the process holds on it; in a process of its own it cannot drop the open neuron
// database's locks. The program's own process never loads GTK for a dialog.
//
// Each dialog starts in the folder last used for its kind of file (its filters' extensions, or
// folders) while that folder is still there, else in the user's home; a save dialog proposing a whole path starts in that path's folder.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/channel.h"
#include "shell/file_dialog_request.h"

namespace selvane::shell {

class ProcessDialogs : public RequestDialogs {
 public:
  // `program` is started with kFileDialogArgument; by default the running program itself.
  explicit ProcessDialogs(std::filesystem::path program = {});
  ~ProcessDialogs() override;

  // Cancels the open dialogs (their processes close their choosers and answer a cancel) and every
  // later one.
  void shutdown();

  std::optional<std::vector<std::string>> ask(FileDialogRequest request) override;

 private:
  std::filesystem::path program_;
  std::mutex mutex_;
  bool closed_ = false;
  std::map<pid_t, int> open_;                       // dialog process -> write end of its control pipe
  std::map<std::string, std::string> last_folder_;  // kind of file -> folder
};

// The dialog process's whole run (`selvane --file-dialog`): loads the window module, answers one
// request from standard input on standard output. Answers the exit status.
int run_file_dialog_process();

}  // namespace selvane::shell
