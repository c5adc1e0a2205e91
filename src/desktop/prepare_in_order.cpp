#include "desktop/prepare_in_order.h"

#include <atomic>
#include <exception>
#include <memory>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace selvane::desktop {

std::size_t preparation_window() {
  const std::size_t threads =
      std::min(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
               tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  return 2 * std::max<std::size_t>(threads, 1);
}

void run_prepared_in_order(std::size_t count, std::size_t window,
                           const std::function<void(std::size_t)>& prepare,
                           const std::function<bool(std::size_t)>& consume) {
  if (count == 0) return;
  window = std::max<std::size_t>(window, 1);
  // Each item is prepared once: by the pool task made for it or, when no thread of the pool has
  // started it by the time it is wanted, by the consuming thread itself (so that a pool without free
  // threads never leaves the consumer waiting).
  enum : int { kQueued, kRunning, kDone };
  const auto state = std::make_unique<std::atomic<int>[]>(count);
  const auto failure = std::make_unique<std::exception_ptr[]>(count);
  std::atomic<bool> stopped{false};
  auto run = [&](std::size_t i) {
    int queued = kQueued;
    if (!state[i].compare_exchange_strong(queued, kRunning)) return;
    if (!stopped.load()) {
      try {
        prepare(i);
      } catch (...) {
        failure[i] = std::current_exception();
      }
    }
    state[i].store(kDone);
    state[i].notify_all();
  };

  tbb::task_group group;
  // The pool's tasks refer to this frame: they all end before it does, however the loop ends.
  struct Join {
    std::atomic<bool>& stopped;
    tbb::task_group& group;
    ~Join() {
      stopped.store(true);
      group.wait();
    }
  } join{stopped, group};

  std::size_t started = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (; started < count && started < i + window; ++started) group.run([&run, k = started] { run(k); });
    run(i);
    for (int now = state[i].load(); now != kDone; now = state[i].load()) state[i].wait(now);
    if (failure[i]) std::rethrow_exception(failure[i]);
    if (!consume(i)) break;
  }
}

}  // namespace selvane::desktop
