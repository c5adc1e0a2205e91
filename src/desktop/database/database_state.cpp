#include "desktop/database/database_state.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/database/connection.h"
#include "desktop/database/database_files.h"
#include "desktop/database/kept_copies.h"
#include "desktop/database/schema.h"
#include "desktop/structures/user_files.h"
#include "util/log.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "selvane::database";
}

ConnectionLock::~ConnectionLock() {
  if (!holds_ || *guard_ == nullptr) return;
  (*guard_)->note_companions();
  if (!(*guard_)->holds_unfolded_commits()) return;
  if (folds_ != nullptr) {
    folds_->letting_go(**guard_);
  } else {
    (void)(*guard_)->fold_log();
  }
}

void ConnectionLock::reset(std::unique_ptr<sql::Connection> connection) { *guard_ = std::move(connection); }

std::expected<void, std::string> ConnectionLock::let_go() {
  if (*guard_ == nullptr) return {};
  if (auto closed = (*guard_)->close_unless_unfolded(); !closed) return std::unexpected(closed.error());
  *guard_ = nullptr;
  return {};
}

std::expected<void, std::string> ConnectionLock::check_let_go() {
  if (*guard_ == nullptr) return {};
  return (*guard_)->prepare_close();
}

DatabaseState::DatabaseState() = default;
DatabaseState::~DatabaseState() = default;

namespace {

// Takes one part's lock; a broken lock fails with `prefix` before the broken-lock text.
template <class T>
std::expected<typename Locked<T>::Guard, std::string> lock_part(Locked<T>& part, const char* prefix) {
  auto guard = part.lock();
  if (!guard) return std::unexpected(prefix + guard.error());
  return std::move(*guard);
}

}  // namespace

std::expected<ConnectionLock, std::string> DatabaseState::lock_connection() {
  auto guard = lock_part(connection_, "Failed to lock database: ");
  if (!guard) return std::unexpected(guard.error());
  return ConnectionLock(std::move(*guard), &folds_);
}

namespace {

// Fails, with the text to answer, unless `shown` is the open database's path as the page has it.
std::expected<void, std::string> check_shown_database(DatabaseState& state, const std::string& shown,
                                                      ShownUse use) {
  auto guard = lock_part(state.path_part(), "Failed to lock database path: ");
  if (!guard) return std::unexpected(guard.error());
  const std::optional<fs::path>& open = **guard;
  const char* undone = use == ShownUse::read ? "Nothing was read." : "Nothing was stored.";
  if (!open) return std::unexpected(fmt::format("The database {} was closed meanwhile. {}", shown, undone));
  const std::string open_text = path_text(*open);
  if (open_text != shown) {
    return std::unexpected(
        fmt::format("The open database is now {}, no longer {}. {}", open_text, shown, undone));
  }
  return {};
}

}  // namespace

std::expected<ConnectionLock, std::string> get_connection(DatabaseState& state,
                                                          const std::optional<std::string>& shown,
                                                          ShownUse use) {
  auto lock = state.lock_connection();
  if (!lock) return lock;
  if (shown) {
    if (auto same = check_shown_database(state, *shown, use); !same) return std::unexpected(same.error());
  }
  if (lock->has_connection()) {
    // Checked before every command's database work: the open file replaced or removed under the
    // program is never read or written as if it were the same (opening a database again clears it).
    if (auto same = lock->connection().check_same_file(); !same) return std::unexpected(same.error());
    return lock;
  }

  auto path = current_database_path(state);
  if (!path) return std::unexpected(path.error());
  if (path->has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected("Failed to create database directory: " + util::os_error_text(ec));
  }
  auto connection = init_database(path->string());
  if (!connection) return std::unexpected("Failed to initialize database: " + connection.error());
  // A copy that a program killed while it kept the changes of a moved database left half made beside it.
  sql::remove_abandoned_kept_copies(fs::path(connection->file_name()).parent_path());
  lock->reset(std::make_unique<sql::Connection>(std::move(*connection)));
  return lock;
}

std::expected<ConnectionLock, std::string> get_open_connection(DatabaseState& state,
                                                               const std::optional<std::string>& shown,
                                                               ShownUse use) {
  auto lock = get_connection(state, shown, use);
  if (!lock) return lock;
  if (!lock->has_connection()) return std::unexpected(err_database_not_initialized());
  return lock;
}

namespace {

// The connection slot for the program's end: at once when no command holds it, else once the holder,
// stopped, lets go, at most `wait` later.
std::optional<ConnectionLock::Slot::Guard> take_connection_at_end(DatabaseState& state,
                                                                  CancellationState& calls,
                                                                  std::chrono::milliseconds wait) {
  if (auto free = state.connection_part().try_lock_even_if_broken()) return free;
  log::info(kLogTarget,
            fmt::format("The program ends once the command at work, stopped as by Stop, lets go of "
                        "the database (waiting at most {} ms)",
                        wait.count()));
  calls.request();
  auto waited = state.connection_part().try_lock_for_even_if_broken(wait);
  if (!waited) {
    log::warn(kLogTarget,
              fmt::format("The program ends while a command still holds the database after {} ms: "
                          "changes it committed may wait in the write-ahead log beside the file",
                          wait.count()));
  }
  return waited;
}

}  // namespace

std::optional<ConnectionLock> close_database_at_exit(DatabaseState& state, CancellationState& calls,
                                                     std::chrono::milliseconds wait) {
  // A fold under way ends first; the lock is then free unless a command holds it. Committed frames of
  // a command that still holds it would stay in the log at the file's name: moved away meanwhile, the
  // file would lack them, and another file put at the name would be given them when next opened.
  state.log_folds().stop();
  auto guard = take_connection_at_end(state, calls, wait);
  if (!guard) return std::nullopt;
  ConnectionLock lock(std::move(*guard));
  lock.reset(nullptr);
  return lock;
}

fs::path default_database_path() {
  // The XDG data folder plays the part of the roaming application-data folder.
  auto base = user_data_home();
  if (!base) return fs::path("neurons.db");
  return *base / "selvane" / "neurons.db";
}

std::expected<fs::path, std::string> current_database_path(DatabaseState& state) {
  auto guard = lock_part(state.path_part(), "Failed to lock database path: ");
  if (!guard) return std::unexpected(guard.error());
  const std::optional<fs::path>& stored = **guard;
  return stored ? *stored : default_database_path();
}

std::expected<void, std::string> set_database_path(DatabaseState& state, fs::path path) {
  auto lock = state.lock_connection();
  if (!lock) return std::unexpected(lock.error());
  return set_database_path(*lock, state, std::move(path));
}

std::expected<void, std::string> set_database_path(ConnectionLock& lock, DatabaseState& state,
                                                   fs::path path) {
  auto path_guard = lock_part(state.path_part(), "Failed to lock database path: ");
  if (!path_guard) return std::unexpected(path_guard.error());
  // The open file goes first: when it cannot, nothing changes.
  if (auto gone = lock.let_go(); !gone) return std::unexpected(gone.error());
  **path_guard = std::move(path);
  auto memory_guard = lock_part(state.in_memory_part(), "Failed to lock in_memory flag: ");
  if (!memory_guard) return std::unexpected(memory_guard.error());
  **memory_guard = false;
  // Another file is now open: the old one's unsaved mark must not keep the new one from closing.
  auto unsaved_guard = lock_part(state.unsaved_part(), "Failed to lock: ");
  if (!unsaved_guard) return std::unexpected(unsaved_guard.error());
  **unsaved_guard = false;
  return {};
}

bool has_unsaved_changes(DatabaseState& state) {
  auto guard = state.unsaved_part().lock();
  return guard && **guard;
}

std::expected<void, std::string> mark_unsaved_changes(DatabaseState& state) {
  auto guard = lock_part(state.unsaved_part(), "Failed to lock: ");
  if (!guard) return std::unexpected(guard.error());
  **guard = true;
  return {};
}

std::expected<void, std::string> clear_unsaved_changes(DatabaseState& state) {
  auto guard = lock_part(state.unsaved_part(), "Failed to lock: ");
  if (!guard) return std::unexpected(guard.error());
  **guard = false;
  return {};
}

bool is_in_memory(DatabaseState& state) {
  auto guard = state.in_memory_part().lock();
  return guard && **guard;
}

std::expected<void, std::string> set_in_memory(DatabaseState& state, bool in_memory) {
  auto guard = lock_part(state.in_memory_part(), "Failed to lock in_memory flag: ");
  if (!guard) return std::unexpected(guard.error());
  **guard = in_memory;
  return {};
}

std::optional<fs::path> database_directory(DatabaseState& state) {
  auto guard = state.path_part().lock();
  if (!guard) return std::nullopt;
  const std::optional<fs::path>& stored = **guard;
  if (!stored) return std::nullopt;
  const fs::path& path = *stored;
  if (!path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

namespace {

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links; a directory does not count
}

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

}  // namespace

std::optional<fs::path> resolve_source_path(const std::string& stored,
                                            const std::optional<fs::path>& database_dir) {
  if (stored.empty()) return std::nullopt;
  fs::path as_given(stored);
  if (is_existing_file(as_given)) return as_given;
  std::string back_slashed = replace_all(stored, '/', '\\');
  if (is_existing_file(fs::path(back_slashed))) return fs::path(back_slashed);

  // The file name: on this system "\" is an ordinary character, so a name from a Windows path is
  // the part after the last "\" or "/".
  fs::path file_name = as_given.filename();
  if (file_name.empty()) file_name = fs::path(back_slashed).filename();
  std::string forward = replace_all(stored, '\\', '/');
  if (auto cut = forward.find_last_of('/'); cut != std::string::npos) {
    std::string tail = forward.substr(cut + 1);
    if (!tail.empty()) file_name = tail;
  }
  if (file_name.empty() || file_name == "." || file_name == "..") return std::nullopt;
  if (!database_dir) return std::nullopt;

  fs::path beside = *database_dir / file_name;
  if (is_existing_file(beside)) return beside;

  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = forward.find('/', start);
    parts.push_back(forward.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    fs::path candidate = *database_dir;
    for (std::size_t k = i; k < parts.size(); ++k) candidate /= parts[k];
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string err_database_not_initialized() { return "Database not initialized"; }
std::string err_neuron_not_found() { return "Neuron not found"; }

}  // namespace selvane::desktop
