// selvane-invoke NAME [JSON]: runs one command in-process, as the page would call it, against the
// data folders of the environment (HOME, XDG_DATA_HOME). Prints the JSON answer on standard output,
// or the error text on standard error with a failing exit status. Dialogs answer as cancelled.
// Whatever a command writes to standard output itself (the recompute's trace lines, which the
// window's terminal shows) goes to standard error here, so standard output carries the answer alone.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/call_json.h"
#include "desktop/dispatch.h"
#include "desktop/logs/logging.h"
#include "util/allocator.h"

namespace {

using selvane::desktop::FileFilter;

// No window here: every dialog behaves as if the user cancelled it.
class CancellingDialogs final : public selvane::desktop::Dialogs {
 public:
  std::optional<std::string> save_file(const std::string&, const std::string&,
                                       const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> open_file(const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> open_files(const std::string&,
                                                     const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace selvane::desktop;
  selvane::util::keep_freed_memory_for_reuse();
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: selvane-invoke NAME [JSON-ARGUMENTS]\n");
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    // NaN, infinities, 1e309 and unpaired surrogates are not JSON: refused with the reader's words.
    CallJson read = read_call_json(argv[2], std::numeric_limits<int>::max());
    if (read.value.is_discarded()) {
      std::fprintf(stderr, "Invalid JSON arguments: %s\n", read.fault.c_str());
      return 2;
    }
    args = std::move(read.value);
  }

  // Log lines go to the log file only, so standard output carries nothing but the answer.
  auto logging = init_logging("info", LoggingOptions{nullptr});
  if (!logging) {
    std::fprintf(stderr, "Failed to initialize logging: %s\n", logging.error().c_str());
    return 1;
  }
  LogWriterGuard guard = std::move(logging->guard);
  StateObjects objects = create_state_objects(std::move(logging->state));
  CancellingDialogs dialogs;
  AppState state = objects.view(dialogs);

  // The answer keeps the descriptor of standard output; the command's own lines go to standard error.
  std::fflush(stdout);
  std::FILE* answer = stdout;
  if (const int fd = ::dup(STDOUT_FILENO); fd >= 0) {
    if (std::FILE* own = ::fdopen(fd, "w")) {
      answer = own;
      (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
    } else {
      ::close(fd);
    }
  }

  const selvane::desktop::Reply reply = invoke_command_sync(state, argv[1], std::move(args), nullptr);
  guard.release();
  std::fflush(stdout);
  if (!reply.ok) {
    std::fprintf(stderr, "%s\n", reply.body.c_str());
    return 1;
  }
  std::fprintf(answer, "%s\n", reply.body.c_str());
  std::fflush(answer);
  return 0;
}
