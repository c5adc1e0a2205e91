#pragma once
// How the page stops long operations. Every call takes a token when it is handed over; the Stop
// button (`cancel_operation`) marks every call handed over so far as stopped, and each long
// operation tests its own token between files, structures or neurons. A call handed over after the
// Stop starts with its own token, so starting a command never undoes a Stop that another command
// has not yet seen, and a Stop given while nothing runs reaches nothing.
//
// The calls are numbered as they are handed over; a Stop records the highest number handed over so
// far, and a token is stopped once that record reaches its number. Two counters, no lock, no list.
#include <atomic>
#include <cstdint>

namespace selvane::desktop {

class CancellationState;

// One call's view of the Stop button. A default token belongs to no call and is never stopped.
class CancellationToken {
 public:
  CancellationToken() = default;

  // Whether a Stop was given after this token was taken.
  bool requested() const;

 private:
  friend class CancellationState;
  CancellationToken(const CancellationState* state, std::uint64_t number) : state_(state), number_(number) {}

  const CancellationState* state_ = nullptr;
  std::uint64_t number_ = 0;
};

class CancellationState {
 public:
  // A call is handed over: its token, reached by every Stop from now on until the call ends.
  CancellationToken begin() { return CancellationToken(this, handed_over_.fetch_add(1) + 1); }

  // The Stop button: every token taken so far is stopped; later ones are not.
  void request() {
    const std::uint64_t through = handed_over_.load();
    std::uint64_t recorded = stopped_through_.load();
    // Two Stops at once: the record only grows, so neither can take back what the other stopped.
    while (recorded < through && !stopped_through_.compare_exchange_weak(recorded, through)) {
    }
  }

 private:
  friend class CancellationToken;
  std::atomic<std::uint64_t> handed_over_{0};
  std::atomic<std::uint64_t> stopped_through_{0};
};

inline bool CancellationToken::requested() const {
  return state_ != nullptr && state_->stopped_through_.load() >= number_;
}

}  // namespace selvane::desktop
