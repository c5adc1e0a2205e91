#include "desktop/prepare_in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <tbb/global_control.h>

namespace selvane::desktop::testing {
namespace {

// Items prepared at uneven speeds on several threads: each is consumed once, in order, on the calling
// thread, after its own preparation, with never more than the window under way; a stop ends
// consumption at once and preparation soon after.
TEST(PrepareInOrder, ConsumesInOrderWithinTheWindowAndStops) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 4);
  const std::size_t window = preparation_window();
  EXPECT_GE(window, 2u);
  const std::thread::id caller = std::this_thread::get_id();
  for (std::size_t stop_at : {std::size_t{1000}, std::size_t{37}}) {
    SCOPED_TRACE(stop_at);
    std::atomic<int> under_way{0};
    std::atomic<int> most_under_way{0};
    std::atomic<std::size_t> prepared{0};
    std::vector<std::size_t> consumed;
    std::mutex random_lock;
    std::mt19937 random(5);
    prepare_in_order<std::vector<std::size_t>>(
        200,
        [&](std::size_t i) {
          const int now = ++under_way;
          for (int most = most_under_way; now > most && !most_under_way.compare_exchange_weak(most, now);) {
          }
          int pause = 0;
          {
            std::lock_guard lock(random_lock);
            pause = std::uniform_int_distribution<int>(0, 300)(random);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(pause));
          ++prepared;
          return std::vector<std::size_t>(3, i);
        },
        [&](std::size_t i, std::vector<std::size_t>&& item) {
          EXPECT_EQ(item, std::vector<std::size_t>(3, i));
          EXPECT_EQ(std::this_thread::get_id(), caller);
          consumed.push_back(i);
          --under_way;
          return i != stop_at;
        });
    const std::size_t last = std::min<std::size_t>(stop_at, 199);
    ASSERT_EQ(consumed.size(), last + 1);
    for (std::size_t i = 0; i < consumed.size(); ++i) ASSERT_EQ(consumed[i], i);
    EXPECT_LE(most_under_way.load(), static_cast<int>(window));
    EXPECT_LE(prepared.load(), last + 1 + window);
  }
}

// A preparation that throws on a thread of the pool: the exception reaches the caller in place of the
// item, after the items before it were consumed.
TEST(PrepareInOrder, AFailedPreparationIsThrownInItsPlace) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 4);
  std::vector<int> consumed;
  auto run = [&] {
    prepare_in_order<int>(
        100,
        [](std::size_t i) {
          if (i == 30) throw std::runtime_error("item 30");
          return static_cast<int>(i);
        },
        [&](std::size_t, int&& item) {
          consumed.push_back(item);
          return true;
        });
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(consumed.size(), 30u);
}

}  // namespace
}  // namespace selvane::desktop::testing
