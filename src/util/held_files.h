#pragma once
// Files that SQLite holds open in this process: an open database and its -wal, -shm and -journal.
// Closing any descriptor of a file drops every POSIX lock the process holds on it, SQLite's locks
// included; a reader that opens and closes the held database (a user-chosen "SWC file" that is the
// database, a save over it) would leave it unlocked for other processes, which may then checkpoint
// and delete its log under the program. So every file the user names is checked first, by device
// and inode (stat opens nothing), and refused when it is one of these.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace selvane::util {

// Registers a database file for as long as it lives: the name SQLite opened it by (its log and
// shared-memory index are named after it) and the file's device and inode at that time.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(std::string path, std::uint64_t device, std::uint64_t inode);
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  void release();
  std::uint64_t serial_ = 0;
};

// How many registrations hold the file with this device and inode (under any name).
std::size_t held_count(std::uint64_t device, std::uint64_t inode);

// Fails with "{path} is an open neuron database (or one of its journal files): it is not opened as a
// file" when `path` names a held database or one of its journal files.
std::expected<void, std::string> check_not_held(const std::filesystem::path& path);

// Fails with "The database file {held name} was replaced on disk by another file while it was open;
// open it again" when a database is held under the name `path` (links followed) but another file is
// at that name now. SQLite finds a database's write-ahead log and shared-memory index by its name,
// so a connection opened there would take the held file's log for the new file's and fold its frames
// into the wrong file. A name at which nothing is found passes.
std::expected<void, std::string> check_not_replaced(const std::filesystem::path& path);

// "The database file {path} was replaced on disk by another file while it was open; open it again".
std::string replaced_database_text(const std::string& path);

// An absolute, normalised form of `path` with every existing link along it resolved (the path
// itself where even its absolute form cannot be had).
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace selvane::util
