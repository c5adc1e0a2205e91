#include "desktop/prepare_in_order.h"

#include <atomic>

#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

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
  std::size_t next = 0;
  // Set by the consuming stage, read by the other two, which may run on other threads at the same time.
  std::atomic<bool> stopped{false};
  tbb::parallel_pipeline(
      std::max<std::size_t>(window, 1),
      tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& control) -> std::size_t {
                                            if (next == count || stopped.load()) {
                                              control.stop();
                                              return 0;
                                            }
                                            return next++;
                                          }) &
          tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                     [&](std::size_t i) {
                                                       if (!stopped.load()) prepare(i);
                                                       return i;
                                                     }) &
          tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t i) {
            // An item left unprepared was skipped after the stop, and so is its consumption.
            if (stopped.load()) return;
            if (!consume(i)) stopped.store(true);
          }));
}

}  // namespace selvane::desktop
