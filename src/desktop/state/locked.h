#pragma once
// One part of a shared state object behind its own lock. A holder that leaves by an exception
// breaks ("poisons") the lock: the part may be half changed, so every later `lock()` fails with
// "poisoned lock: another task failed inside" until the process ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/state/blocking_wait.h"

namespace selvane::desktop {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->held_since_.store(0, std::memory_order_relaxed);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Locked;
    Guard(Locked& owner, std::unique_lock<std::timed_mutex> held)
        : owner_(&owner), lock_(std::move(held)), exceptions_at_entry_(std::uncaught_exceptions()) {
      owner_->held_since_.store(now(), std::memory_order_relaxed);
    }

    Locked* owner_;
    std::unique_lock<std::timed_mutex> lock_;
    int exceptions_at_entry_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Blocks until the part is free. Fails (with the lock released again) when it is broken. A part
  // that one task has held for a while (a long import holding the database, or the workspace) is
  // waited for as a blocking wait, which leaves the command pool free for other calls; see wait().
  std::expected<Guard, std::string> lock() {
    std::unique_lock<std::timed_mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) wait(held);
    Guard guard(*this, std::move(held));
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return guard;
  }

  // Takes the part only when no one holds it at this moment, broken or not: for the program's end,
  // which closes what a failed holder left rather than leave it open, and waits for no one.
  std::optional<Guard> try_lock_even_if_broken() {
    std::unique_lock<std::timed_mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(held));
  }

  // As try_lock_even_if_broken, waiting for the present holder at most `limit`.
  std::optional<Guard> try_lock_for_even_if_broken(std::chrono::milliseconds limit) {
    std::unique_lock<std::timed_mutex> held(mutex_, limit);
    if (!held.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(held));
  }

  // Breaks the lock on purpose, as a failed holder would (tests of the broken-lock paths).
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

  // How long a holder keeps the part before those waiting for it count as waiting for a long task.
  // Far above what a quick command holds it for (a listing, a status: well under a millisecond), so
  // that a burst of quick calls, which keeps the part busy but changes its holder all the time, runs
  // on the threads the pool has instead of starting one per waiting call; and short enough that a
  // call sent while a long import has just started waits no longer than a blink for a thread.
  static constexpr std::chrono::milliseconds kLongHold{50};

 private:
  using Clock = std::chrono::steady_clock;

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  // Waits on this thread while the part changes hands among quick holders; once the present holder
  // has kept it for kLongHold, the rest of the wait is marked as a blocking wait.
  void wait(std::unique_lock<std::timed_mutex>& held) {
    constexpr std::int64_t long_hold = std::chrono::nanoseconds(kLongHold).count();
    for (;;) {
      const std::int64_t since = held_since_.load(std::memory_order_relaxed);
      const std::int64_t at = now();
      // 0: between two holders, or the next one has not noted its start yet.
      const std::int64_t until = (since == 0 ? at : since) + long_hold;
      if (until <= at) break;
      if (held.try_lock_until(Clock::time_point(std::chrono::nanoseconds(until)))) return;
    }
    BlockingWait wait;
    held.lock();
  }

  std::timed_mutex mutex_;
  bool poisoned_ = false;  // read and written only under mutex_
  // When the present holder took the part (steady clock, nanoseconds); 0 while no one holds it.
  std::atomic<std::int64_t> held_since_{0};
  T value_{};
};

}  // namespace selvane::desktop
