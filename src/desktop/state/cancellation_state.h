#pragma once
// The one flag through which the page stops long operations. Long operations reset it when they
// start and test it between files, structures or neurons; `cancel_operation` requests a stop.
// Only atomicity matters, no ordering with other memory.
#include <atomic>

namespace selvane::desktop {

class CancellationState {
 public:
  void reset() { flag_.store(false, std::memory_order_relaxed); }
  void request() { flag_.store(true, std::memory_order_relaxed); }
  bool requested() const { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace selvane::desktop
