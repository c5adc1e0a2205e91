#pragma once
// Command bodies run on a pool of threads that serves every call of the page. A body that waits for
// something only another task or the user can give (a shared state's lock held by a long import, the
// answer to a dialog) must not keep that pool from serving the calls behind it: otherwise a few
// calls waiting for the database take every thread, and even the Stop button's call finds none.
// Such a wait is marked with a BlockingWait; the pool's threads carry a handler that lets another
// thread serve in the waiting one's place for as long as the wait lasts. On any other thread (the
// data-parallel pool, tests, tools) marking a wait does nothing.

namespace selvane::desktop {

class BlockingWaitHandler {
 public:
  virtual void begin_wait() = 0;
  virtual void end_wait() = 0;

 protected:
  ~BlockingWaitHandler() = default;
};

namespace blocking_wait_detail {
inline thread_local BlockingWaitHandler* handler = nullptr;
inline thread_local int depth = 0;  // a wait inside a wait is the same wait
}  // namespace blocking_wait_detail

// Installs the handler of the calling thread (null: none).
inline void set_blocking_wait_handler(BlockingWaitHandler* handler) { blocking_wait_detail::handler = handler; }

// Marks the calling thread as waiting from construction to destruction.
class BlockingWait {
 public:
  BlockingWait() : handler_(blocking_wait_detail::handler) {
    if (handler_ != nullptr && blocking_wait_detail::depth++ == 0) handler_->begin_wait();
  }
  ~BlockingWait() {
    if (handler_ != nullptr && --blocking_wait_detail::depth == 0) handler_->end_wait();
  }
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

 private:
  BlockingWaitHandler* handler_;
};

}  // namespace selvane::desktop
