#include "desktop/dispatch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/state/blocking_wait.h"
#include "util/log.h"

namespace selvane::desktop {

namespace {

constexpr std::size_t kShortestName = 10;
constexpr std::size_t kLongestName = 34;

// The table's names grouped by length, so a name is compared only with names of its own length
// and a length no command has is refused without looking at a byte.
struct NameIndex {
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;

  NameIndex() {
    for (const CommandSpec& spec : command_table()) by_length[std::strlen(spec.name)].push_back(&spec);
  }
};

const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

class DroppingSink final : public desktop::EventSink {
 public:
  void emit(const std::string&, const std::string&) override {}
};

// Command bodies may block (dialogs, shared states' locks, long computations), so they run on a pool
// of their own, apart from the shell's io threads. The pool keeps `serving` threads free to take
// calls: a thread that waits for another task or for the user (a BlockingWait: a lock held by a long
// import, a dialog) stops counting, and another thread serves in its place until the wait ends, when
// the surplus thread leaves. So calls waiting for the database never take every thread, and a quick
// command sent behind them still answers at once. Calls are taken in the order they came.
class CommandPool final : public BlockingWaitHandler {
 public:
  explicit CommandPool(std::size_t serving) : serving_(serving) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < serving_; ++i) start_thread();
  }

  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_) grow_if_short();
    cv_.notify_one();
  }

  void begin_wait() override {
    std::lock_guard lock(mutex_);
    ++waiting_;
    if (queue_.size() > idle_) grow_if_short();
  }

  void end_wait() override {
    std::lock_guard lock(mutex_);
    --waiting_;
    if (surplus() && idle_ > 0) cv_.notify_one();
  }

  CommandPoolThreads threads() {
    std::lock_guard lock(mutex_);
    return {serving_, threads_, peak_};
  }

  void restart_peak() {
    std::lock_guard lock(mutex_);
    peak_ = threads_;
  }

 private:
  // Threads without a wait, idle ones included; each waiting thread stays counted in threads_.
  bool surplus() const { return threads_ - waiting_ > serving_; }

  void grow_if_short() {
    if (threads_ - waiting_ >= serving_ || threads_ >= kMostThreads) return;
    start_thread();
  }

  void start_thread() {
    try {
      std::thread([this] { serve(); }).detach();
      peak_ = std::max(peak_, ++threads_);
    } catch (const std::system_error& e) {
      // The threads already there go on serving; the call waits for one of them.
      log::error("selvane::dispatch", fmt::format("Could not start a command thread: {}", e.what()));
    }
  }

  void serve() {
    set_blocking_wait_handler(this);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (surplus()) {
        // A call may have woken this thread: another one takes it.
        if (!queue_.empty()) cv_.notify_one();
        break;
      }
      if (queue_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
        continue;
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the call held goes with it, outside the pool's lock
      lock.lock();
    }
    --threads_;
  }

  // Waiting threads cost a stack each; past this many the pool starts no more, and further calls
  // wait for a thread of those there are. The shell lets one connection have at most 1,024 calls
  // under way.
  static constexpr std::size_t kMostThreads = 4096;

  const std::size_t serving_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t waiting_ = 0;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
};

// Never destroyed: joining at exit would wait for whatever long command is still running when the
// window closes.
CommandPool& command_pool() {
  static auto* pool = new CommandPool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

// The dialogs as bodies reach them: waiting for the user's answer is a blocking wait.
class WaitingDialogs final : public desktop::Dialogs {
 public:
  explicit WaitingDialogs(desktop::Dialogs& inner) : inner_(inner) {}

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<FileFilter>& filters) override {
    BlockingWait wait;
    return inner_.save_file(title, default_name, filters);
  }
  std::optional<std::string> open_file(const std::string& title, const std::vector<FileFilter>& filters) override {
    BlockingWait wait;
    return inner_.open_file(title, filters);
  }
  std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                     const std::vector<FileFilter>& filters) override {
    BlockingWait wait;
    return inner_.open_files(title, filters);
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    BlockingWait wait;
    return inner_.pick_folder(title);
  }
  std::optional<std::vector<std::string>> pick_folders(const std::string& title) override {
    BlockingWait wait;
    return inner_.pick_folders(title);
  }
  SaveAnswer save_file_with_extension(const std::string& title, const std::string& default_name,
                                      const std::vector<FileFilter>& filters, const std::string& extension,
                                      ExtensionRule rule) override {
    BlockingWait wait;
    return inner_.save_file_with_extension(title, default_name, filters, extension, rule);
  }

 private:
  desktop::Dialogs& inner_;
};

desktop::Reply run_command(AppState& state, const CommandSpec& spec, nlohmann::json args,
                         std::shared_ptr<desktop::EventSink> events, CancellationToken cancellation) {
  auto taken = take_arguments(spec, std::move(args));
  if (!taken) return {false, std::move(taken.error())};
  if (!events) events = std::make_shared<DroppingSink>();
  WaitingDialogs dialogs(state.dialogs);
  AppState body_state{state.logging, state.directory, state.cancellation, state.database, state.metadata_fields,
                      dialogs};
  CommandContext context{body_state, std::move(events), spec.name, cancellation};
  try {
    CommandResult result = spec.body(context, *taken);
    if (!result) return {false, std::move(result.error())};
    // Texts from users' files need not be UTF-8; they travel with replacement characters.
    return {true, std::move(*result).take_text()};
  } catch (const std::exception& e) {
    const std::string text = fmt::format("Command {} failed: {}", spec.name, e.what());
    log::error("selvane::dispatch", text);
    return {false, text};
  } catch (...) {
    const std::string text = fmt::format("Command {} failed", spec.name);
    log::error("selvane::dispatch", text);
    return {false, text};
  }
}

}  // namespace

CommandPoolThreads command_pool_threads() { return command_pool().threads(); }

void restart_command_pool_peak() { command_pool().restart_peak(); }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandSpec* spec : name_index().by_length[name.size()]) {
    if (std::memcmp(spec->name, name.data(), name.size()) == 0) return spec;
  }
  return nullptr;
}

std::string command_not_found(const std::string& name) { return fmt::format("Command {} not found", name); }

bool dispatch_invoke(AppState& state, const std::string& name, nlohmann::json args,
                     std::shared_ptr<desktop::EventSink> events, desktop::ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  // Taken as the call is handed over (Stop itself runs right here), not when a thread of the pool
  // takes it up: a Stop handed over after this call reaches it even while it still waits in the
  // pool's queue or for a lock, and a Stop handed over before it never does.
  const CancellationToken cancellation = state.cancellation.begin();
  auto task = [&state, spec, args = std::move(args), events = std::move(events), reply = std::move(reply),
               cancellation]() mutable {
    desktop::Reply answer = run_command(state, *spec, std::move(args), std::move(events), cancellation);
    try {
      reply(std::move(answer));
    } catch (const std::exception& e) {
      log::error("selvane::dispatch", fmt::format("Reply of command {} failed: {}", spec->name, e.what()));
    }
  };
  // A command that takes no lock and never waits needs no thread of the pool: the Stop button's call
  // reaches the running operation whatever the pool is busy with.
  if (spec->answers_at_once) {
    task();
  } else {
    command_pool().post(std::move(task));
  }
  return true;
}

desktop::Reply invoke_command_sync(AppState& state, const std::string& name, nlohmann::json args,
                                 std::shared_ptr<desktop::EventSink> events) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return {false, command_not_found(name)};
  return run_command(state, *spec, std::move(args), std::move(events), state.cancellation.begin());
}

}  // namespace selvane::desktop
