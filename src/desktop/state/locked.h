#pragma once
// One part of a shared state object behind its own lock. A holder that leaves by an exception
// breaks ("poisons") the lock: the part may be half changed, so every later `lock()` fails with
// "poisoned lock: another task failed inside" until the process ends.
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
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Locked;
    Guard(Locked& owner, std::unique_lock<std::mutex> held)
        : owner_(&owner), lock_(std::move(held)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Blocks until the part is free. Fails (with the lock released again) when it is broken. A part
  // held by another task is waited for as a blocking wait: a long import holding the database, or
  // the workspace, leaves the command pool free for other calls.
  std::expected<Guard, std::string> lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) {
      BlockingWait wait;
      held.lock();
    }
    Guard guard(*this, std::move(held));
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return guard;
  }

  // Takes the part only when no one holds it at this moment, broken or not: for the program's end,
  // which closes what a failed holder left rather than leave it open, and waits for no one.
  std::optional<Guard> try_lock_even_if_broken() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(held));
  }

  // Breaks the lock on purpose, as a failed holder would (tests of the broken-lock paths).
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // read and written only under mutex_
  T value_{};
};

}  // namespace selvane::desktop
