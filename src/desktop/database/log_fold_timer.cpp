#include "desktop/database/log_fold_timer.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/database/connection.h"

namespace selvane::desktop {

// The one thread that folds the logs of every registered slot when their delays end. It takes a slot
// only when no command holds it (a command that holds it folds or re-arms as it lets go), and folds
// under its own mutex, so that a timer going away waits for a fold of its slot under way.
class LogFoldThread {
 public:
  static LogFoldThread& get() {
    static auto* thread = new LogFoldThread();  // never destroyed: nothing to join at exit
    return *thread;
  }

  std::mutex mutex;

  void add(LogFoldTimer* timer) {
    std::lock_guard lock(mutex);
    timers_.push_back(timer);
  }
  void remove(LogFoldTimer* timer) {
    std::lock_guard lock(mutex);
    if (!timer->registered_) return;
    timer->registered_ = false;
    timer->pending_ = false;
    std::erase(timers_, timer);
  }
  // Called with `mutex` held, after a timer's due time changed.
  void wake() {
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        return;  // the next command that lets go tries again; closing the connection folds anyway
      }
    }
    cv_.notify_one();
  }

 private:
  LogFoldThread() {
    // A child forked while the thread held the mutex would wait for it forever; the child has no such
    // thread and starts its own when it needs one.
    pthread_atfork([] { get().mutex.lock(); }, [] { get().mutex.unlock(); },
                   [] {
                     LogFoldThread& self = get();
                     self.started_ = false;
                     self.mutex.unlock();
                   });
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      std::optional<LogFoldTimer::Clock::time_point> next;
      for (const LogFoldTimer* timer : timers_) {
        if (timer->pending_ && (!next || timer->due_ < *next)) next = timer->due_;
      }
      if (!next) {
        cv_.wait(lock);
        continue;
      }
      if (cv_.wait_until(lock, *next) == std::cv_status::no_timeout) continue;
      const auto now = LogFoldTimer::Clock::now();
      for (LogFoldTimer* timer : timers_) {
        if (!timer->pending_ || timer->due_ > now) continue;
        fold(*timer, now);
      }
    }
  }

  static void fold(LogFoldTimer& timer, LogFoldTimer::Clock::time_point now) {
    // Even a broken lock: folding committed frames changes no row, and a transaction left open is
    // left alone (fold_log folds only outside one).
    auto guard = timer.slot_.try_lock_even_if_broken();
    if (!guard) {
      timer.due_ = now + timer.delays_.idle;  // its holder re-arms as it lets go; this only keeps watch
      return;
    }
    sql::Connection* connection = (**guard).get();
    if (connection == nullptr || !connection->holds_unfolded_commits() || connection->fold_log()) {
      timer.pending_ = false;
      return;
    }
    timer.first_ = now;
    timer.due_ = now + timer.delays_.retry;
  }

  std::condition_variable cv_;
  std::vector<LogFoldTimer*> timers_;
  bool started_ = false;
};

LogFoldTimer::LogFoldTimer(Slot& slot) : slot_(slot) { LogFoldThread::get().add(this); }

LogFoldTimer::~LogFoldTimer() { stop(); }

void LogFoldTimer::stop() { LogFoldThread::get().remove(this); }

void LogFoldTimer::set_delays(LogFoldDelays delays) {
  std::lock_guard lock(LogFoldThread::get().mutex);
  delays_ = delays;
}

void LogFoldTimer::letting_go(sql::Connection& connection) {
  LogFoldThread& thread = LogFoldThread::get();
  std::unique_lock lock(thread.mutex);
  if (!registered_) {
    lock.unlock();
    (void)connection.fold_log();
    return;
  }
  const auto now = Clock::now();
  const bool was_pending = pending_;
  const auto was_due = due_;
  if (!pending_) {
    pending_ = true;
    first_ = now;
  }
  if (now - first_ >= delays_.longest) {
    lock.unlock();
    const bool folded = connection.fold_log();
    lock.lock();
    if (!registered_) return;
    if (folded) {
      pending_ = false;
      return;
    }
    first_ = now;
    due_ = now + delays_.retry;
  } else {
    due_ = now + delays_.idle;
  }
  // The thread wakes at the time it knew, finds the later one and waits on: only an earlier time, or
  // a first one, needs it woken now (a wake-up per command cost as much as the command).
  if (!was_pending || due_ < was_due) thread.wake();
}

}  // namespace selvane::desktop
