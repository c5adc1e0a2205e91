#pragma once
// When the open database's write-ahead log is folded into its file. A fold syncs the log and the file
// and truncates the log; after every command it made each small write many times slower. So the
// frames of a command that committed stay in the log while commands follow each other, and are folded
// once the program rests: `idle` after the last command let go of the connection, and while commands
// keep coming at the latest `longest` after the first frame that waits (the command letting go of the
// connection then folds). Closing the connection folds too. A fold that another connection's reader
// holds back (another program reading the file) is tried again every `retry` until it succeeds.
//
// Why fold at all: SQLite finds a log by the database's name alone. Frames left at the name while the
// file is moved, replaced or linked over would be read into whatever file is at that name when it is
// next opened, should the program end without closing (killed, a crash). That window is what the
// delays leave: about `idle` after the last command that wrote.
#include <chrono>
#include <memory>

#include "desktop/state/locked.h"

namespace selvane::desktop {

namespace sql {
class Connection;
}

struct LogFoldDelays {
  std::chrono::milliseconds idle{250};
  std::chrono::milliseconds longest{2000};
  std::chrono::milliseconds retry{1000};
};

// The folds of one connection slot (the database state's). Timers of every state share one thread,
// started when first needed and never stopped (as the command pool's threads).
class LogFoldTimer {
 public:
  using Slot = Locked<std::unique_ptr<sql::Connection>>;

  explicit LogFoldTimer(Slot& slot);
  // Waits for a fold of this slot that is under way, and folds no more.
  ~LogFoldTimer();
  LogFoldTimer(const LogFoldTimer&) = delete;
  LogFoldTimer& operator=(const LogFoldTimer&) = delete;

  // A command lets go of `connection`, the slot's, whose lock it still holds, after the connection
  // committed: folds now when frames have waited `longest`, else (re)starts the idle delay.
  void letting_go(sql::Connection& connection);
  // Folds no more: the program's end takes the connection and lets go of it itself.
  void stop();
  void set_delays(LogFoldDelays delays);

 private:
  friend class LogFoldThread;
  using Clock = std::chrono::steady_clock;
  Slot& slot_;
  // Guarded by the shared thread's mutex.
  bool registered_ = true;
  bool pending_ = false;
  Clock::time_point first_;
  Clock::time_point due_;
  LogFoldDelays delays_;
};

}  // namespace selvane::desktop
