#pragma once
// The process-wide record of the one open neuron database. Four parts, each behind its own lock,
// always taken in the order connection, path, in-memory flag, unsaved flag. A command that works on
// stored data holds the connection lock (the ConnectionLock of `get_connection`) for all of its
// database work, so database work is serialised across commands.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/database/log_fold_timer.h"
#include "desktop/state/cancellation_state.h"
#include "desktop/state/locked.h"

namespace selvane::desktop {

namespace sql {
class Connection;
}

// The held connection lock. While it lives no other command reaches the database. `connection()`
// is valid only when `has_connection()`; `get_connection` guarantees it.
class ConnectionLock {
 public:
  using Slot = LogFoldTimer::Slot;

  // `folds`: the slot's timer, told when the lock is let go after the connection committed; without
  // one the log is folded then.
  explicit ConnectionLock(Slot::Guard guard, LogFoldTimer* folds = nullptr)
      : guard_(std::move(guard)), folds_(folds) {}
  ConnectionLock(ConnectionLock&& other) noexcept
      : guard_(std::move(other.guard_)), folds_(other.folds_), holds_(std::exchange(other.holds_, false)) {}
  ConnectionLock& operator=(ConnectionLock&&) noexcept = delete;
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
  // Lets go of the lock; a connection that committed has its log folded into its file soon after
  // (log_fold_timer.h), so that committed frames do not wait in it while the program rests.
  ~ConnectionLock();

  bool has_connection() const { return *guard_ != nullptr; }
  sql::Connection& connection() const { return **guard_; }
  sql::Connection& operator*() const { return **guard_; }
  sql::Connection* operator->() const { return guard_->get(); }

  // Replaces the held connection (with a new one, or nullptr); the old one lets go of its file through
  // sql::Connection::close.
  void reset(std::unique_ptr<sql::Connection> connection);
  // Closes the held connection, if any, for a switch of database: fails, keeping it open, when its
  // file was moved or replaced on disk and changes in its log cannot be written into the file now
  // (sql::Connection::close_unless_unfolded).
  std::expected<void, std::string> let_go();
  // Fails as let_go would, closing nothing (sql::Connection::prepare_close): for a switch that must
  // know before it changes anything on disk. While the lock stays held, let_go then succeeds.
  std::expected<void, std::string> check_let_go();

 private:
  Slot::Guard guard_;
  LogFoldTimer* folds_;
  bool holds_ = true;  // false once moved from
};

class DatabaseState {
 public:
  DatabaseState();
  ~DatabaseState();
  DatabaseState(const DatabaseState&) = delete;
  DatabaseState& operator=(const DatabaseState&) = delete;

  // Takes the connection lock without opening anything. Fails with "Failed to lock database: {}"
  // when the lock is broken.
  std::expected<ConnectionLock, std::string> lock_connection();

  // The parts behind their locks, for the operations below and for tests that break a lock on
  // purpose. A broken lock fails its `lock()` with kPoisonedLock; the operations below put their
  // own prefix before that text.
  ConnectionLock::Slot& connection_part() { return connection_; }
  Locked<std::optional<std::filesystem::path>>& path_part() { return path_; }
  Locked<bool>& in_memory_part() { return in_memory_; }
  Locked<bool>& unsaved_part() { return unsaved_; }
  // When the open connection's log is folded into its file.
  LogFoldTimer& log_folds() { return folds_; }

 private:
  ConnectionLock::Slot connection_;
  Locked<std::optional<std::filesystem::path>> path_;
  Locked<bool> in_memory_;
  Locked<bool> unsaved_;
  LogFoldTimer folds_{connection_};  // after the slot: goes first
};

// Returns the held connection lock with an open connection inside, opening (and creating,
// migrating) the database file on first use. The caller keeps the lock for all its database work.
//
// `shown`, when given, is the database the calling page shows, as the commands answer its path: the
// call fails, before anything is opened, unless that database is the open one, so that a page that
// sent a store before it heard of another page's switch of database never stores into a database it
// does not show (nor into the default one, once the database was closed). No switch can come
// between the check and the work, which holds the lock. `use` says what the refusal left undone:
// "Nothing was stored." for a store, "Nothing was read." for a read.
enum class ShownUse { store, read };
std::expected<ConnectionLock, std::string> get_connection(
    DatabaseState& state, const std::optional<std::string>& shown = std::nullopt,
    ShownUse use = ShownUse::store);

// get_connection for a command's stored-data work; a lock without a connection inside fails with
// err_database_not_initialized().
std::expected<ConnectionLock, std::string> get_open_connection(
    DatabaseState& state, const std::optional<std::string>& shown = std::nullopt,
    ShownUse use = ShownUse::store);

// The database path: the stored one, else $XDG_DATA_HOME/selvane/neurons.db (XDG default
// ~/.local/share), else the relative "neurons.db".
std::expected<std::filesystem::path, std::string> current_database_path(DatabaseState& state);
std::filesystem::path default_database_path();

// How long the program's end waits for a command that holds the database.
inline constexpr std::chrono::milliseconds kEndWait{5000};

// Lets go of the open connection as the program ends, through the release every switch of database
// uses (sql::Connection::close, which cannot refuse: a log that cannot be folded is kept). A command
// that holds the connection at this moment is stopped as the Stop button stops it (`calls`: every call
// handed over so far) and waited for, at most `wait`; one that still holds it then is cut off by the
// end of the process as by a crash. Answers the lock taken, if any: the caller keeps it until the
// process ends, so that no command opens a database again meanwhile.
std::optional<ConnectionLock> close_database_at_exit(DatabaseState& state, CancellationState& calls,
                                                     std::chrono::milliseconds wait = kEndWait);

// Makes `path` the database of the next `get_connection`; closes the open connection and clears
// the in-memory flag.
std::expected<void, std::string> set_database_path(DatabaseState& state, std::filesystem::path path);
// The same for a caller that already holds the connection lock.
std::expected<void, std::string> set_database_path(ConnectionLock& lock, DatabaseState& state,
                                                   std::filesystem::path path);

bool has_unsaved_changes(DatabaseState& state);
std::expected<void, std::string> mark_unsaved_changes(DatabaseState& state);
std::expected<void, std::string> clear_unsaved_changes(DatabaseState& state);

// In-memory flag (set by the in-memory load of a directory, cleared by set_database_path).
bool is_in_memory(DatabaseState& state);
std::expected<void, std::string> set_in_memory(DatabaseState& state, bool in_memory);

// The directory that holds the stored database path; none with the default database.
std::optional<std::filesystem::path> database_directory(DatabaseState& state);

// Finds a neuron's source file again after it was moved (see database_state.cpp for the order).
std::optional<std::filesystem::path> resolve_source_path(
    const std::string& stored, const std::optional<std::filesystem::path>& database_dir);

std::string err_database_not_initialized();
std::string err_neuron_not_found();

}  // namespace selvane::desktop
