#pragma once
// Calls held in the middle of their work, for tests of what other calls (and the program's end) do
// meanwhile: a command held inside one of its events, and a call run on a thread of its own that
// tells when it has begun to wait for a lock another task holds.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/channel.h"
#include "desktop/dispatch.h"
#include "desktop/state/blocking_wait.h"

namespace selvane::desktop::testing {

// Holds the command that sends a chosen event inside that event until released: the command keeps
// what it holds (the database connection) meanwhile.
class HoldingSink final : public desktop::EventSink {
 public:
  HoldingSink(std::string event, std::string marker) : event_(std::move(event)), marker_(std::move(marker)) {}
  void emit(const std::string& event, const std::string& payload_json) override {
    if (event != event_ || payload_json.find(marker_) == std::string::npos) return;
    std::unique_lock lock(mutex_);
    if (released_) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const std::string event_;
  const std::string marker_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// Runs one call on a thread of its own, as the command pool would, and tells when the call has begun
// to wait for a lock that another task holds (or has answered without waiting).
class WatchedCall final : public BlockingWaitHandler {
 public:
  WatchedCall(AppState& state, std::string name, nlohmann::json args)
      : thread_([this, &state, name = std::move(name), args = std::move(args)]() mutable {
          set_blocking_wait_handler(this);
          desktop::Reply reply = invoke_command_sync(state, name, std::move(args), nullptr);
          set_blocking_wait_handler(nullptr);
          std::lock_guard lock(mutex_);
          reply_ = std::move(reply);
          cv_.notify_all();
        }) {}
  ~WatchedCall() {
    if (thread_.joinable()) thread_.join();
  }

  void begin_wait() override {
    std::lock_guard lock(mutex_);
    waiting_ = true;
    cv_.notify_all();
  }
  void end_wait() override {}

  bool wait_until_waiting_or_answered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ || reply_.has_value(); });
  }
  desktop::Reply join() {
    thread_.join();
    return *reply_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool waiting_ = false;
  std::optional<desktop::Reply> reply_;
  std::thread thread_;  // last: it starts once the members it uses are there
};

}  // namespace selvane::desktop::testing
