#include "desktop/database/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "desktop/database/statement.h"
#include "util/log.h"
#include "util/os_error.h"

namespace selvane::desktop::sql {

namespace {

constexpr std::string_view kLogTarget = "selvane::database";

// SQLite's memory statistics take a process-wide mutex on every allocation, several per stored row;
// nothing here reads them. The setting only takes effect before SQLite's first use in the process
// (later it fails harmlessly), so it is made before the first connection opens.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

Result<Connection> open_with(const char* name, int flags, auto make) {
  configure_sqlite_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name, &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(message);
  }
  sqlite3_extended_result_codes(db, 1);
  return make(db);
}

std::atomic<std::uint64_t> busy_waits{0};

}  // namespace

std::uint64_t busy_waits_begun() { return busy_waits.load(std::memory_order_relaxed); }

// The wait of one blocked statement. Progress of the other writer is read from the sizes and
// modification times of the database file and its log (stat opens nothing, so no lock is dropped).
struct Connection::BusyWait {
  using Clock = std::chrono::steady_clock;
  std::string file;
  Clock::time_point started;
  Clock::time_point last_progress;
  std::string signature;
  // Set while a fold of the log must not wait: SQLite is answered "busy" at once.
  bool give_up = false;

  std::string current_signature() const {
    std::string out;
    for (const char* suffix : {"", "-wal"}) {
      struct stat info {};
      if (::stat((file + suffix).c_str(), &info) == 0) {
        out += std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec) + ";";
      }
    }
    return out;
  }

  // SQLite's busy handler: non-zero to try again.
  static int retry(void* data, int count) {
    auto* wait = static_cast<BusyWait*>(data);
    if (wait->give_up) return 0;
    const auto now = Clock::now();
    if (count == 0) {
      busy_waits.fetch_add(1, std::memory_order_relaxed);
      wait->started = wait->last_progress = now;
      wait->signature = wait->current_signature();
    } else if (!wait->file.empty()) {
      std::string signature = wait->current_signature();
      if (signature != wait->signature) {
        wait->signature = std::move(signature);
        wait->last_progress = now;
      }
    }
    using std::chrono::milliseconds;
    if (now - wait->last_progress >= milliseconds(kBusyStallMs) || now - wait->started >= milliseconds(kBusyLimitMs))
      return 0;
    // Short sleeps first (a lock held for a moment), then up to 50 ms.
    std::this_thread::sleep_for(milliseconds(std::min(50, 1 + count * 2)));
    return 1;
  }
};

namespace {

// Nothing has been read yet when SQLite's open returns: a file put at the name of a database this
// process holds is refused before its first read would open the held file's log as its own.
Result<Connection> refuse_replaced(Result<Connection> opened) {
  if (!opened) return opened;
  const std::string file = opened->file_name();
  if (file.empty()) return opened;
  if (auto own = util::check_not_replaced(file); !own) return std::unexpected(std::move(own.error()));
  return opened;
}

}  // namespace

Result<Connection> Connection::open(const std::string& path) {
  return refuse_replaced(open_with(
      path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      [](sqlite3* db) { return Connection(db); }));
}

Result<Connection> Connection::open_memory() {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                   [](sqlite3* db) { return Connection(db); });
}

Result<Connection> Connection::open_read_only(const std::string& path) {
  return refuse_replaced(open_with(path.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   [](sqlite3* db) { return Connection(db); }));
}

Connection::Connection(sqlite3* db) : db_(db) {
  static std::atomic<std::uint64_t> next_serial{1};
  serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
  const std::string file = file_name();
  struct stat info {};
  if (!file.empty() && ::stat(file.c_str(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
    held_ = util::HeldFile(file, info.st_dev, info.st_ino);
  }
  busy_ = std::make_unique<BusyWait>();
  busy_->file = file;
  sqlite3_busy_handler(db_, &BusyWait::retry, busy_.get());
  committed_ = std::make_unique<bool>(false);
  sqlite3_commit_hook(
      db_,
      [](void* flag) {
        *static_cast<bool*>(flag) = true;
        return 0;  // the commit goes ahead
      },
      committed_.get());
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      savepoint_counter_(other.savepoint_counter_),
      serial_(std::exchange(other.serial_, 0)),
      device_(std::exchange(other.device_, 0)),
      inode_(std::exchange(other.inode_, 0)),
      held_(std::move(other.held_)),
      replaced_(other.replaced_),
      log_(other.log_),
      index_(other.index_),
      busy_(std::move(other.busy_)),
      committed_(std::move(other.committed_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    savepoint_counter_ = other.savepoint_counter_;
    serial_ = std::exchange(other.serial_, 0);
    device_ = std::exchange(other.device_, 0);
    inode_ = std::exchange(other.inode_, 0);
    held_ = std::move(other.held_);
    replaced_ = other.replaced_;
    log_ = other.log_;
    index_ = other.index_;
    busy_ = std::move(other.busy_);
    committed_ = std::move(other.committed_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (db_ != nullptr) {
    const NameState name = name_state();
    if (name == NameState::removed || name == NameState::replaced) {
      release_moved_file(file_name());
    } else if (*committed_ && is_autocommit()) {
      // SQLite folds the log on closing only when the name still names the file at that moment; a
      // rename in between would leave the frames at the name.
      fold_log();
    }
    // close_v2 finalises lazily should a statement still be alive; an open transaction is rolled back.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  // Only now may the name be opened again in this process (util/held_files.h).
  held_ = util::HeldFile();
}

namespace {

std::string moved_text(bool replaced) {
  return replaced ? "was replaced on disk by another file" : "was moved away or removed on disk";
}

bool is_file(const std::string& path, const auto& id) {
  struct stat info {};
  return id.inode != 0 && ::stat(path.c_str(), &info) == 0 && info.st_dev == id.device && info.st_ino == id.inode;
}

// Moves `source` to the first of `name_of(1)` ... `name_of(100)` where nothing is, never replacing a
// file: a hard link and the source unlinked, or, on a file system without links, a rename to a name
// where nothing is. Answers the name, or why there is none.
template <class NameOf>
Result<std::string> move_to_free_name(const std::string& source, NameOf name_of) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = name_of(attempt);
    if (::link(source.c_str(), name.c_str()) == 0) {
      ::unlink(source.c_str());
      return name;
    }
    if (errno == EEXIST) continue;
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0) continue;
    if (::rename(source.c_str(), name.c_str()) != 0) return std::unexpected(util::os_error_text(errno));
    return name;
  }
  return std::unexpected(std::string("no free name"));
}

}  // namespace

Result<void> Connection::close_unless_unfolded() {
  if (auto ready = prepare_close(); !ready) return ready;
  close();
  return {};
}

Result<void> Connection::prepare_close() {
  if (db_ == nullptr) return {};
  const NameState name = name_state();
  if ((name == NameState::removed || name == NameState::replaced) && !fold_moved_log(/*wait=*/false)) {
    const std::string file = file_name();
    const std::string log = file + "-wal";
    const std::string text = fmt::format(
        "The database file {} {} while another program was reading it: its last changes are not written into "
        "it yet and wait in {}. End that program's reading (or close it) and try again",
        file, moved_text(name == NameState::replaced),
        is_file(log, log_) ? log : "its write-ahead log, which this program holds open");
    log::warn(kLogTarget, text);
    return std::unexpected(text);
  }
  return {};
}

bool Connection::fold_moved_log(bool wait) {
  if (sqlite3_db_readonly(db_, "main") != 0) {
    // A reader folds nothing: only an empty log, or one that is no longer this file's, has nothing of
    // it to lose.
    struct stat info {};
    const std::string log = file_name() + "-wal";
    return !is_file(log, log_) || (::stat(log.c_str(), &info) == 0 && info.st_size == 0);
  }
  busy_->give_up = !wait;
  int frames = -1;
  int folded = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &folded);
  busy_->give_up = false;
  // Busy with every frame in the file: a reader still reads the log, but nothing in it is new to the file.
  const bool done = rc == SQLITE_OK || (rc == SQLITE_BUSY && frames >= 0 && folded >= frames);
  if (done) *committed_ = false;
  return done;
}

void Connection::release_moved_file(const std::string& file) {
  // The frames belong to this connection's file, wherever it is now; the descriptors reach it. Waits
  // for other connections' readers as any write does: this is the last chance.
  const bool folded = fold_moved_log(/*wait=*/true);
  const std::string log = file + "-wal";
  bool log_goes = folded;
  if (!folded && is_file(log, log_)) {
    // Another connection of this process on the same file folds the log, or keeps it, when it goes.
    if (util::held_count(device_, inode_) > 1) return;
    log_goes = keep_unfolded_changes(file);
  }
  // Removed while this connection still holds them, so that no one in this process opens the name
  // and finds them in between (a name held with another file is refused until the held-file entry
  // goes).
  for (const auto& [suffix, id] : {std::pair{"-wal", log_}, std::pair{"-shm", index_}}) {
    const std::string companion = file + suffix;
    if (suffix == std::string_view("-wal") && !log_goes) continue;  // kept, or could not be moved away
    if (is_file(companion, id)) ::unlink(companion.c_str());
  }
}

bool Connection::keep_unfolded_changes(const std::string& file) {
  // The log cannot be given back to the file safely: once the file is opened again (SQLite opens it
  // without a word, without the changes; the fold wrote only the pages the reader allowed, so it may
  // not even read correctly) and written to, the log's pages put over it later would corrupt it or
  // undo what was written since. A copy made through this connection, which still reads the log,
  // holds the database with every change and can be used at any time.
  auto copy = keep_copy(file);
  if (!copy) {
    keep_unfolded_log(file, copy.error());
    return false;
  }
  log::error(kLogTarget,
             fmt::format("The database file {} {} while another program was reading it: its last changes could not "
                         "be written into it. A complete copy of the database with every change is kept in {}; "
                         "open that copy, at any time, in place of the file, which lacks them and may not read "
                         "correctly without them (what is changed in the file from now on is not in the copy)",
                         file, moved_text(name_state() == NameState::replaced), *copy));
  return true;
}

Result<std::string> Connection::keep_copy(const std::string& file) {
  // What a transaction left open would not be committed by closing either.
  if (!is_autocommit()) (void)execute_batch("ROLLBACK");
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // Written under a hidden name claimed for it, then linked to a free name, so that a file at the
  // copy's name is always whole and never one that was there before. The claim's descriptor stays
  // open, marked, until the temporary is gone: a later run removes a temporary left by a program killed
  // meanwhile only once nothing can be writing it (kept_copies.h). It is closed after SQLite closed the
  // file, so that it drops none of SQLite's locks.
  std::string temporary;
  int claim = -1;
  for (int attempt = 1; temporary.empty(); ++attempt) {
    const std::string candidate = kept_copy_temporary_name(file, ::getpid(), attempt);
    claim = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (claim >= 0) {
      (void)mark_being_written(claim);
      temporary = candidate;
    } else if (errno != EEXIST || attempt >= 100) {
      return std::unexpected(errno == EEXIST ? std::string("no free name") : util::os_error_text(errno));
    }
  }
  const auto remove_temporary = [&temporary, &claim] {
    for (const char* suffix : {"-journal", "-wal", "-shm", ""}) ::unlink((temporary + suffix).c_str());
    if (claim >= 0) ::close(std::exchange(claim, -1));
  };
  if (auto copied = backup_to(temporary); !copied) {
    remove_temporary();
    return std::unexpected(copied.error());
  }
  auto kept = move_to_free_name(temporary, [&file](int attempt) { return kept_copy_name(file, attempt); });
  remove_temporary();
  if (!kept) return std::unexpected(kept.error());
  // The copy's name is on disk before the log that it replaces goes.
  const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    (void)::fsync(directory);
    ::close(directory);
  }
  return kept;
}

void Connection::keep_unfolded_log(const std::string& file, const std::string& no_copy) {
  // At the old name the frames would be read into whatever file is put there next (or dropped when a
  // new empty database is made there); under a name of their own they wait for the user. A link
  // never takes the place of a file already at the new name.
  const std::string log = file + "-wal";
  const bool replaced = name_state() == NameState::replaced;
  const auto kept = move_to_free_name(log, [&file](int attempt) { return kept_log_name(file, attempt); });
  if (!kept) {
    log::error(kLogTarget,
               fmt::format("The database file {} {} while another program was reading it: its last changes could "
                           "not be written into it, no copy of the database could be made ({}), and its log {} could "
                           "not be moved away from that name ({}); it holds them, and SQLite would read it into any "
                           "other database put at {}",
                           file, moved_text(replaced), no_copy, log, kept.error(), file));
    return;
  }
  log::error(kLogTarget,
             fmt::format("The database file {} {} while another program was reading it: its last changes could not "
                         "be written into it, and no copy of the database could be made ({}); they are kept in {}, "
                         "without which the file may not read correctly. They can be added to the file under its new "
                         "name only before any program opens it again: rename {} to that name followed by \"-wal\" "
                         "first. Once the file has been opened, SQLite would read that log over whatever is in the "
                         "file by then and corrupt it or undo later changes",
                         file, moved_text(replaced), no_copy, *kept, *kept));
}

Result<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return std::unexpected(error);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

Result<std::int64_t> Connection::data_version() {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return std::unexpected(message);
  }
  const std::int64_t version = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return version;
}

std::string Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? name : "";
}

Connection::NameState Connection::name_state() const {
  if (inode_ == 0 || db_ == nullptr) return NameState::same;
  struct stat info {};
  if (::stat(file_name().c_str(), &info) != 0) {
    // Unreadable for a moment: not known to be another file.
    return errno == ENOENT || errno == ENOTDIR ? NameState::removed : NameState::unknown;
  }
  return info.st_dev == device_ && info.st_ino == inode_ ? NameState::same : NameState::replaced;
}

void Connection::note_companions() {
  if (inode_ == 0 || name_state() != NameState::same) return;
  const std::string file = file_name();
  for (auto [suffix, id] : {std::pair{"-wal", &log_}, std::pair{"-shm", &index_}}) {
    struct stat info {};
    if (::stat((file + suffix).c_str(), &info) == 0) *id = FileId{info.st_dev, info.st_ino};
  }
}

void Connection::open_companions() {
  if (db_ == nullptr || inode_ == 0) return;
  // Any read opens both; a database in another journal mode has neither, and notes nothing.
  (void)execute_batch("SELECT count(*) FROM sqlite_master;");
  note_companions();
}

bool Connection::fold_log() {
  if (db_ == nullptr || inode_ == 0) return true;
  if (!is_autocommit()) return !*committed_;
  if (*committed_) {
    busy_->give_up = true;
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    busy_->give_up = false;
    // SQLITE_BUSY: a reader of another connection still needs frames; they stay for the next call.
    if (rc == SQLITE_OK) *committed_ = false;
  }
  note_companions();
  return !*committed_;
}

Result<void> Connection::check_same_file() {
  if (inode_ == 0 || db_ == nullptr) return {};
  const std::string file = file_name();
  std::string error;
  switch (name_state()) {
    case NameState::same:
      note_companions();
      return {};
    case NameState::unknown:
      return {};
    case NameState::removed:
      error = "The database file " + file + " was removed on disk while it was open; open a database again";
      break;
    case NameState::replaced:
      error = util::replaced_database_text(file);
      break;
  }
  if (!replaced_) {
    replaced_ = true;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK)
      *committed_ = false;
  }
  return std::unexpected(error);
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

bool Connection::has_deferred_violations() const {
  int current = 0;
  int highest = 0;
  if (sqlite3_db_status(db_, SQLITE_DBSTATUS_DEFERRED_FKS, &current, &highest, 0) != SQLITE_OK) return false;
  return current != 0;
}

std::string Connection::next_savepoint_name() { return "sp_" + std::to_string(++savepoint_counter_); }

Result<void> Connection::backup_to(const std::string& path) {
  sqlite3* target = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &target,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = target != nullptr ? sqlite3_errmsg(target) : sqlite3_errstr(rc);
    sqlite3_close_v2(target);
    return std::unexpected(message);
  }
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_, "main");
  if (backup == nullptr) {
    std::string message = sqlite3_errmsg(target);
    sqlite3_close_v2(target);
    return std::unexpected(message);
  }
  rc = sqlite3_backup_step(backup, -1);
  int finish = sqlite3_backup_finish(backup);
  std::string message;
  if (rc != SQLITE_DONE) {
    message = sqlite3_errstr(rc);
  } else if (finish != SQLITE_OK) {
    message = sqlite3_errmsg(target);
  }
  // The copy keeps the source's journal mode in its header; leave no log beside it.
  if (message.empty()) {
    char* err = nullptr;
    if (sqlite3_exec(target, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, &err) != SQLITE_OK) {
      message = err != nullptr ? err : sqlite3_errmsg(target);
    }
    sqlite3_free(err);
  }
  if (sqlite3_close(target) != SQLITE_OK && message.empty()) message = sqlite3_errmsg(target);
  if (!message.empty()) return std::unexpected(message);
  return {};
}

Result<void> Connection::checkpoint_truncate() {
  int log_frames = 0;
  int checkpointed = 0;
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &checkpointed);
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
  if (log_frames >= 0 && checkpointed < log_frames) {
    return std::unexpected(std::string("the write-ahead log could not be checkpointed completely"));
  }
  return {};
}

PageCacheScope::PageCacheScope(Connection& connection, std::int64_t kibibytes) : connection_(connection) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(connection.native(), "PRAGMA cache_size", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    previous_ = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  (void)connection.execute_batch("PRAGMA cache_size = -" + std::to_string(kibibytes));
}

PageCacheScope::~PageCacheScope() {
  if (previous_ && connection_.native() != nullptr)
    (void)connection_.execute_batch("PRAGMA cache_size = " + std::to_string(*previous_));
}

PragmaScope::PragmaScope(Connection& connection, std::string name, const std::string& value)
    : connection_(connection), name_(std::move(name)) {
  sqlite3_stmt* stmt = nullptr;
  const std::string query = "PRAGMA " + name_;
  if (sqlite3_prepare_v2(connection.native(), query.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    previous_ = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  (void)connection.execute_batch("PRAGMA " + name_ + " = " + value);
}

PragmaScope::~PragmaScope() {
  if (previous_ && connection_.native() != nullptr)
    (void)connection_.execute_batch("PRAGMA " + name_ + " = " + *previous_);
}

MemoryJournalScope::MemoryJournalScope(Connection& connection) {
  sqlite3_stmt* stmt = nullptr;
  bool holds_temporary = true;
  if (sqlite3_prepare_v2(connection.native(), "SELECT EXISTS (SELECT 1 FROM temp.sqlite_master)", -1, &stmt,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    holds_temporary = sqlite3_column_int64(stmt, 0) != 0;
  }
  sqlite3_finalize(stmt);
  if (!holds_temporary) scope_.emplace(connection, "temp_store", "MEMORY");
}

}  // namespace selvane::desktop::sql
