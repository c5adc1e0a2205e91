#pragma once
// The process-wide record of the one open neuron database. Four parts, each behind its own lock,
// always taken in the order connection, path, in-memory flag, unsaved flag. A command that works on
// stored data holds the connection lock (the ConnectionLock of `get_connection`) for all of its
// database work, so database work is serialised across commands.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace selvane::desktop {

namespace sql {
class Connection;
}

// A blocking mutex that remembers a holder that left by an exception ("broken"). The data behind a
// broken lock stays as the failed holder left it; later takers are told so and decide themselves.
class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& m);
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    bool poisoned() const { return mutex_ != nullptr && mutex_->poisoned_; }
    // Marks the lock broken explicitly (a holder that knows it left the data half-done).
    void poison() {
      if (mutex_ != nullptr) mutex_->poisoned_ = true;
    }

   private:
    PoisonableMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// The text every broken-lock message carries.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// The held connection lock. While it lives no other command reaches the database. `connection()`
// is valid only when `has_connection()`; `get_connection` guarantees it.
class ConnectionLock {
 public:
  ConnectionLock(PoisonableMutex::Guard guard, std::unique_ptr<sql::Connection>& slot)
      : guard_(std::move(guard)), slot_(&slot) {}
  ConnectionLock(ConnectionLock&&) noexcept = default;
  ConnectionLock& operator=(ConnectionLock&&) noexcept = delete;

  bool has_connection() const { return *slot_ != nullptr; }
  sql::Connection& connection() const { return **slot_; }
  sql::Connection& operator*() const { return **slot_; }
  sql::Connection* operator->() const { return slot_->get(); }

  // Replaces the held connection (the in-memory load) or closes it (nullptr).
  void reset(std::unique_ptr<sql::Connection> connection);

 private:
  PoisonableMutex::Guard guard_;
  std::unique_ptr<sql::Connection>* slot_;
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

  // Raw access for the operations below and for tests that need to break a lock on purpose.
  PoisonableMutex& connection_mutex() { return connection_mutex_; }
  PoisonableMutex& path_mutex() { return path_mutex_; }
  PoisonableMutex& in_memory_mutex() { return in_memory_mutex_; }
  PoisonableMutex& unsaved_mutex() { return unsaved_mutex_; }

  // The parts themselves; read or write them only while holding the matching lock.
  std::optional<std::filesystem::path>& path_part() { return path_; }
  bool& in_memory_part() { return in_memory_; }
  bool& unsaved_part() { return unsaved_; }

 private:
  PoisonableMutex connection_mutex_;
  std::unique_ptr<sql::Connection> connection_;
  PoisonableMutex path_mutex_;
  std::optional<std::filesystem::path> path_;
  PoisonableMutex in_memory_mutex_;
  bool in_memory_ = false;
  PoisonableMutex unsaved_mutex_;
  bool unsaved_ = false;
};

// Returns the held connection lock with an open connection inside, opening (and creating,
// migrating) the database file on first use. The caller keeps the lock for all its database work.
std::expected<ConnectionLock, std::string> get_connection(DatabaseState& state);

// The database path: the stored one, else $XDG_DATA_HOME/selvane/neurons.db (XDG default
// ~/.local/share), else the relative "neurons.db".
std::expected<std::filesystem::path, std::string> current_database_path(DatabaseState& state);
std::filesystem::path default_database_path();

// Makes `path` the database of the next `get_connection`; closes the open connection and clears
// the in-memory flag.
std::expected<void, std::string> set_database_path(DatabaseState& state, std::filesystem::path path);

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
