#pragma once
// One open SQLite connection. Owned by exactly one holder (the database state, or a private
// connection of a command); used by one thread at a time, so SQLite's own mutex is off.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/database/kept_copies.h"
#include "util/held_files.h"

struct sqlite3;

namespace selvane::desktop::sql {

class Statement;

// How long a statement waits for another connection's write lock (another instance of the program,
// another import, a script): as long as that writer keeps writing (its log or the database file
// changes), up to kBusyLimitMs in all, and kBusyStallMs once it makes no progress. Then SQLite's
// "database is locked" is the answer.
inline constexpr int kBusyStallMs = 5000;
inline constexpr int kBusyLimitMs = 10 * 60 * 1000;

// How many waits for another connection's lock statements of this process have begun since start:
// a command that is waiting for another writer shows here (the tests of those waits watch it).
std::uint64_t busy_waits_begun();

// Errors of this layer are SQLite's own message texts; callers put their own prefix before them.
template <typename T>
using Result = std::expected<T, std::string>;

class Connection {
 public:
  // Opens read-write, creating the file when missing; file names may be URIs. Waits for other
  // writers as kBusyLimitMs says.
  static Result<Connection> open(const std::string& path);
  // A private in-memory database.
  static Result<Connection> open_memory();
  // An existing database file, for reading only (a second reader beside the held connection).
  static Result<Connection> open_read_only(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements separated by semicolons.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Rows inserted, updated or deleted through this connection since it opened (rolled back or not).
  std::int64_t total_changes() const;
  // A value that differs from an earlier one of this connection when another connection (of any
  // process) has committed to the database in between; this connection's own writes leave it as it is
  // (see total_changes).
  Result<std::int64_t> data_version();
  // Unique to this connection in the process, never reused: a value read from one database is never
  // taken for one of another.
  std::uint64_t serial() const { return serial_; }
  // The main database's file; empty for an in-memory or temporary database.
  std::string file_name() const;
  // Whether the main database's path still names the file this connection opened (its device and
  // inode when it opened). Fails with "The database file {path} was replaced on disk ..." or "... was
  // removed ...": a connection on a file that is no longer there would read and write another truth
  // than the file the user sees. An in-memory database is always the same.
  // The first time it fails, the write-ahead log beside the path, which is still this connection's,
  // is emptied into the old file: SQLite would otherwise take its frames for the new file's when the
  // path is opened again.
  Result<void> check_same_file();
  // Notes the device and inode of the -wal and -shm at the name while the name still names this
  // file: close() removes them only when they are still these. Called whenever a command lets go.
  void note_companions();
  // For a connection just opened: makes SQLite open the write-ahead log and shared-memory index of a
  // database in that mode (it creates them at its first read, not at the open) and notes them, so
  // that they are known before any command runs: close() then lets go of a file moved during the
  // first command as of one moved during any other.
  void open_companions();
  // Whether this connection committed since its log was last emptied into the file.
  bool holds_unfolded_commits() const { return db_ != nullptr && inode_ != 0 && *committed_; }
  // Empties the write-ahead log into the database file when this connection has committed since the
  // log was last emptied; does not wait for readers of other connections. Answers whether no commit
  // of this connection waits in the log any more (false: a reader of another connection still needs
  // the frames, or another writer holds the log; a later call tries again). SQLite finds a log by the
  // database's name alone, and nothing in the log tells which file it belongs to: committed frames
  // left in it would be read into whatever file is at that name when it is next opened, should the
  // file be replaced, linked over or moved and the program then end without closing (killed, a
  // crash). The database state calls it once the program rests after a command that committed
  // (log_fold_timer.h); folding after every command synced the log and the file each time.
  bool fold_log();
  // Whether both connections opened the same file (by device and inode).
  bool same_file_as(const Connection& other) const {
    return inode_ != 0 && inode_ == other.inode_ && device_ == other.device_;
  }
  // False while a transaction (BEGIN or an outermost SAVEPOINT) is open.
  bool is_autocommit() const;
  std::string last_error() const;
  // True while the open transaction holds deferred foreign-key violations that its COMMIT would refuse.
  bool has_deferred_violations() const;

  // Copies the whole database (also an in-memory one) into the file at `path`, which SQLite creates.
  Result<void> backup_to(const std::string& path);
  // Moves every frame of the write-ahead log into the main file. Fails when a reader holds it back.
  Result<void> checkpoint_truncate();

  // A unique name for the next nested savepoint.
  std::string next_savepoint_name();

  // The one way a connection lets go of its file (the destructor and every replacement call it).
  // While the name still names the file, SQLite's close does the rest: the last connection folds the
  // log into the file and deletes it and the shared-memory index. When the file was moved, replaced or
  // removed under its name, SQLite leaves both at the name, the log with whatever it holds, where the
  // file now there would take it for its own; so the log is first folded into this connection's file
  // (through the open descriptors, wherever the file lives now, waiting for other connections'
  // readers as any write does), then the log and index at the old name are removed when they are
  // still this file's own, else left to the file they belong to. Changes that another program's reader
  // kept from being folded are never lost: they are left to another connection of this process that
  // holds the same file; else this connection, which still sees them, copies the whole database into a
  // new file beside the old name (kept_copy_name) and the log goes, or, when no copy can be made, the
  // log is kept beside the old name under a name of its own that SQLite never reads (kept_log_name).
  // An error line says where they are and how to use them.
  void close();
  // Closes as close() does, unless the file was moved, replaced or removed under its name and its log
  // still holds changes that another program's reader keeps from being folded into it now: then
  // nothing is closed (the connection can still fold them once the reader lets go) and the call fails
  // with a text that says so and where the changes wait. For the switches of database, which can
  // refuse; the program's end cannot, and calls close().
  Result<void> close_unless_unfolded();
  // The first half of close_unless_unfolded: folds the log of a file moved, replaced or removed under
  // its name into it, and fails as close_unless_unfolded does when another program's reader keeps
  // changes from being folded now; closes nothing. Once it succeeded, close_unless_unfolded does not
  // fail while this connection commits nothing more.
  Result<void> prepare_close();
  sqlite3* native() const { return db_; }

 private:
  // What the main database's name names now.
  enum class NameState { same, removed, replaced, unknown };
  NameState name_state() const;
  // Folds the log of a file that is no longer at its name (waiting for other connections' readers
  // when `wait`); answers whether no committed frame is left in it unfolded.
  bool fold_moved_log(bool wait);
  void release_moved_file(const std::string& file);
  // Keeps the changes of a log that could not be folded, and says where in the log. Answers whether a
  // copy of the database holds them, so that the log may go.
  bool keep_unfolded_changes(const std::string& file);
  // Copies the database as this connection sees it (the file with every committed frame of its log)
  // into a free name beside `file`; answers that name, or why no copy could be made.
  Result<std::string> keep_copy(const std::string& file);
  // Moves a log whose frames could not be folded away from the old name (`no_copy`: why no copy of the
  // database could be made), and says where in the log.
  void keep_unfolded_log(const std::string& file, const std::string& no_copy);

  explicit Connection(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::uint64_t savepoint_counter_ = 0;
  std::uint64_t serial_ = 0;
  // The file's identity when it opened, and its registration as a file no one else in the process
  // may open (util/held_files.h).
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  util::HeldFile held_;
  bool replaced_ = false;
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  FileId log_;
  FileId index_;
  struct BusyWait;
  std::unique_ptr<BusyWait> busy_;
  // Set by SQLite's commit hook, cleared once the log is empty (at an address that stays when the
  // connection moves).
  std::unique_ptr<bool> committed_;
};

// A larger page cache while a long write runs (the index pages that every stored row touches stay in
// memory), given back to the connection's previous size when the scope ends. SQLite takes only the
// pages it uses, up to the size.
class PageCacheScope {
 public:
  PageCacheScope(Connection& connection, std::int64_t kibibytes);
  ~PageCacheScope();
  PageCacheScope(const PageCacheScope&) = delete;
  PageCacheScope& operator=(const PageCacheScope&) = delete;

 private:
  Connection& connection_;
  std::optional<std::int64_t> previous_;
};

// A pragma given a value while a long write runs, and its previous value when the scope ends. An
// import keeps its statement and savepoint journals in memory ("temp_store", MEMORY): every
// multi-row INSERT into a table with an immediate foreign key copies the pages it changes into one,
// which otherwise went to a file (most of the bytes an import wrote). They serve only to undo a
// statement or savepoint, never to recover the database after a crash.
class PragmaScope {
 public:
  PragmaScope(Connection& connection, std::string name, const std::string& value);
  ~PragmaScope();
  PragmaScope(const PragmaScope&) = delete;
  PragmaScope& operator=(const PragmaScope&) = delete;

 private:
  Connection& connection_;
  std::string name_;
  std::optional<std::string> previous_;
};

// Statement and savepoint journals in memory while a long write runs, as PragmaScope describes, for a
// connection that may hold temporary tables, indexes, views or triggers: setting temp_store drops
// them, so a connection that holds any (or cannot tell) keeps its setting. One statement journal that
// outgrew 64 KiB (a deletion of many rows, a savepoint around many statements) went to a temporary
// file, which then took the pages of every later statement of its transaction.
class MemoryJournalScope {
 public:
  explicit MemoryJournalScope(Connection& connection);
  MemoryJournalScope(const MemoryJournalScope&) = delete;
  MemoryJournalScope& operator=(const MemoryJournalScope&) = delete;

 private:
  std::optional<PragmaScope> scope_;
};

}  // namespace selvane::desktop::sql
