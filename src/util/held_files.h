#pragma once
// Files that SQLite holds open in this process: an open database and its -wal, -shm and -journal.
// Closing any descriptor of a file drops every POSIX lock the process holds on it, SQLite's locks
// included; a reader that opens and closes the held database (a user-chosen "SWC file" that is the
// database, a save over it) would leave it unlocked for other processes, which may then checkpoint
// and delete its log under the program. So every file the user names is checked first, by device
// and inode (stat opens nothing), and refused when it is one of these.
#include <expected>
#include <filesystem>
#include <string>

namespace selvane::util {

// Registers a database file for as long as it lives.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(std::string path);
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  void release();
  std::string path_;
};

// Fails with "{path} is an open neuron database (or one of its journal files): it is not opened as a
// file" when `path` names a held database or one of its journal files.
std::expected<void, std::string> check_not_held(const std::filesystem::path& path);

}  // namespace selvane::util
