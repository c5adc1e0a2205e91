#pragma once
// Work on a list in two stages: items are prepared on the task pool, several at a time, and consumed
// one by one in list order on the calling thread, each as soon as it is ready. Preparing (reading and
// parsing files, laying out rows) then runs beside consuming (writing them to the database), and at
// most a few items per thread of the pool are held at once, however long the list.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace selvane::desktop {

// The most items prepared and not yet consumed: a few per thread of the task pool, at least two.
std::size_t preparation_window();

// Calls prepare(i) for each i in [0, count) on the task pool (or on the calling thread, when the pool
// has not started it by the time it is wanted), and consume(i) in order of i on the calling thread,
// after prepare(i) has finished. No more than `window` items are between the start of their
// preparation and the end of their consumption. consume answers false to stop: no later item is
// consumed, and none is prepared beyond those already under way. An exception of prepare(i) is
// thrown again in place of consume(i); all preparation has ended when this returns or throws.
void run_prepared_in_order(std::size_t count, std::size_t window,
                           const std::function<void(std::size_t)>& prepare,
                           const std::function<bool(std::size_t)>& consume);

// The same with values: prepare(i) answers an Item that consume(i, Item&&) takes over.
template <typename Item, typename Prepare, typename Consume>
void prepare_in_order(std::size_t count, Prepare&& prepare, Consume&& consume) {
  const std::size_t window = preparation_window();
  // Item i lives in slot i % window from its preparation to its consumption; the window guarantees
  // that item i + window is not started before item i is consumed.
  std::vector<std::optional<Item>> slots(std::min(count, window));
  run_prepared_in_order(
      count, window, [&](std::size_t i) { slots[i % window].emplace(prepare(i)); },
      [&](std::size_t i) {
        std::optional<Item> item = std::exchange(slots[i % window], std::nullopt);
        return consume(i, std::move(*item));
      });
}

}  // namespace selvane::desktop
