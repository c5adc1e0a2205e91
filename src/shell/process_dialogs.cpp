/*
 * Shows each native file dialog in a child process. ask spawns the program itself with
 * --file-dialog, writes the JSON request to the child's stdin, reads the JSON answer from its
 * stdout, and waits for the child to exit. A third pipe is mapped to descriptor 3 in the child;
 * the parent keeps its write end in open_ under mutex_. shutdown closes all of these write ends
 * and sets closed_, after which ask returns none. last_folder_ records, per kind of file, the
 * folder of the last choice so that the next dialog of that kind opens there. In the child,
 * run_file_dialog_process hands the three descriptors to a function in the window module.
 */
#include "shell/process_dialogs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shell/window_system.h"
#include "util/log.h"

// Passed to posix_spawn so the child inherits the parent's environment.
extern char** environ;

namespace selvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "selvane::shell";
using RunFileDialogFn = int (*)(int in_fd, int control_fd, int out_fd);
constexpr const char* kRunFileDialogSymbol = "selvane_run_file_dialog";
// The descriptor on which the dialog process finds its control pipe.
constexpr int kControlFd = 3;

// An empty path when the link cannot be read.
fs::path running_program() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

// Which dialogs share a starting folder: folders, or files of the same extensions.
std::string kind_of_file(const FileDialogRequest& request) {
  // Folder choosers share one key. File choosers are keyed by their extensions, so filters with
  // "swc" and "txt" give "swc;txt;", and a request with no filters gives "".
  if (request.kind == FileDialogKind::pick_folder || request.kind == FileDialogKind::pick_folders)
    return "/folder";
  std::string kind;
  for (const auto& filter : request.filters) {
    for (const auto& extension : filter.extensions) kind += extension + ";";
  }
  return kind;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  // Only an absolute HOME is used; otherwise the empty start folder leaves the choice to the
  // chooser.
  return home != nullptr && home[0] == '/' ? home : "";
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of other children; the dup2 actions give the child its own
    // copies without the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes whatever is still open, so each early return in ask releases its pipes.
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

}  // namespace

ProcessDialogs::ProcessDialogs(fs::path program)
    : program_(program.empty() ? running_program() : std::move(program)) {}

ProcessDialogs::~ProcessDialogs() { shutdown(); }

void ProcessDialogs::shutdown() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [pid, control] : open_) {
    if (control >= 0) ::close(control);
    control = -1;
  }
}

std::optional<std::vector<std::string>> ProcessDialogs::ask(FileDialogRequest request) {
  const std::string kind = kind_of_file(request);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    // A folder deleted since it was used is passed over: the chooser would open on its recent
    // files instead, which is no folder at all.
    const auto last = last_folder_.find(kind);
    std::error_code ec;
    // A failed is_directory check reports false through ec, and the dialog then starts at home.
    request.start_folder =
        last != last_folder_.end() && fs::is_directory(last->second, ec) ? last->second : home_folder();
  }
  Pipe in, control, out;
  if (!in.open() || !control.open() || !out.open()) {
    log::error(kTarget, "Cannot show a file dialog: no pipe",
               {{"error", std::generic_category().message(errno)}});
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, control.read, kControlFd);
  // In the child, every descriptor above 3 is closed, so it inherits only stdin, stdout, stderr
  // and the control pipe.
  posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
  const std::string program = program_.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kFileDialogArgument), nullptr};
  pid_t pid = -1;
  int spawned = 0;
  {
    // Registered under the lock, so a shutdown meanwhile reaches this dialog too.
    std::lock_guard lock(mutex_);
    if (closed_) {
      posix_spawn_file_actions_destroy(&actions);
      return std::nullopt;
    }
    // Spawning and registering happen under one lock, so a shutdown either sees closed_ first or
    // finds this pid in open_.
    spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    if (spawned == 0) {
      // open_ now owns the write end; setting the field to -1 stops the Pipe destructor from
      // closing it a second time.
      open_[pid] = control.write;
      control.write = -1;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    log::error(kTarget, "Cannot start the file dialog",
               {{"program", program}, {"error", std::generic_category().message(spawned)}});
    return std::nullopt;
  }
  // The parent closes the child's ends so that reads see end of file once the child's stdout
  // closes.
  Pipe::close_fd(in.read);
  Pipe::close_fd(out.write);
  Pipe::close_fd(control.read);
  write_fully(in.write, to_json(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  Pipe::close_fd(in.write);
  const std::string text = read_to_end(out.read);
  int status = 0;
  // Retried when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    // shutdown may already have closed the descriptor and left -1 here; the entry is removed
    // either way.
    auto it = open_.find(pid);
    if (it != open_.end()) {
      if (it->second >= 0) ::close(it->second);
      open_.erase(it);
    }
  }
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  // Only a clean exit with status 0 and an array or null counts as an answer.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(answer.is_array() || answer.is_null())) {
    log::error(kTarget, "The file dialog ended without an answer",
               {{"status", std::to_string(status)}, {"output", text.substr(0, 200)}});
    return std::nullopt;
  }
  // An empty list is treated as a cancel.
  if (answer.is_null() || answer.empty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& path : answer) {
    if (path.is_string()) paths.push_back(path.get<std::string>());
  }
  if (paths.empty()) return std::nullopt;
  // The next dialog of this kind starts where this one ended: in the chosen file's folder, or beside
  // the chosen folder.
  const fs::path folder = fs::path(paths.front()).parent_path();
  if (!folder.empty()) {
    std::lock_guard lock(mutex_);
    last_folder_[kind] = folder.string();
  }
  return paths;
}

// Returns 3 when the module cannot be loaded or lacks the dialog function; otherwise it returns
// whatever that function returns.
int run_file_dialog_process() {
  const auto module = load_window_module();
  if (!module) {
    ::dprintf(STDERR_FILENO, "%s\n", module.error().c_str());
    return 3;
  }
  auto run = reinterpret_cast<RunFileDialogFn>(::dlsym(*module, kRunFileDialogSymbol));
  if (run == nullptr) {
    ::dprintf(STDERR_FILENO, "the window module has no file dialog\n");
    return 3;
  }
  return run(STDIN_FILENO, kControlFd, STDOUT_FILENO);
}

}  // namespace selvane::shell
