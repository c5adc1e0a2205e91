/*
 * Keeps a process-wide registry of open database files, guarded by one mutex. Each HeldFile adds
 * one entry with a fresh serial and removes it by that serial when destroyed or assigned over. A
 * moved-from HeldFile carries serial 0 and removes nothing. The checks copy the registry under the
 * lock through held_now, then stat files with the lock released, so registrations can change while
 * a check runs.
 */
#include "util/held_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace selvane::util {

namespace {

struct Held {
  std::uint64_t serial;
  std::string path;
  std::uint64_t device;
  std::uint64_t inode;
};

std::mutex held_mutex;
// Serials start at 1 because 0 marks a HeldFile that registered nothing or was moved from.
std::uint64_t next_serial = 1;
std::vector<Held>& held_files() {
  static std::vector<Held> files;
  return files;
}

std::vector<Held> held_now() {
  std::lock_guard lock(held_mutex);
  return held_files();
}

}  // namespace

std::filesystem::path resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  // When weakly_canonical fails, the absolute path is only normalised lexically, and its links
  // stay unresolved.
  return (ec ? absolute : canonical).lexically_normal();
}

std::string replaced_database_text(const std::string& path) {
  return fmt::format("The database file {} was replaced on disk by another file while it was open; open it again",
                     path);
}

HeldFile::HeldFile(std::string path, std::uint64_t device, std::uint64_t inode) {
  // An empty path registers nothing and leaves serial_ at 0, so release() does nothing for it.
  if (path.empty()) return;
  std::lock_guard lock(held_mutex);
  serial_ = next_serial++;
  held_files().push_back(Held{serial_, std::move(path), device, inode});
}

HeldFile::~HeldFile() { release(); }

HeldFile::HeldFile(HeldFile&& other) noexcept : serial_(std::exchange(other.serial_, 0)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    release();
    serial_ = std::exchange(other.serial_, 0);
  }
  return *this;
}

void HeldFile::release() {
  if (serial_ == 0) return;
  std::lock_guard lock(held_mutex);
  auto& files = held_files();
  auto it = std::find_if(files.begin(), files.end(), [&](const Held& h) { return h.serial == serial_; });
  if (it != files.end()) files.erase(it);
  serial_ = 0;
}

std::size_t held_count(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(held_mutex);
  const auto& files = held_files();
  return static_cast<std::size_t>(std::count_if(
      files.begin(), files.end(), [&](const Held& h) { return h.device == device && h.inode == inode; }));
}

std::expected<void, std::string> check_not_replaced(const std::filesystem::path& path) {
  const std::vector<Held> files = held_now();
  if (files.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const std::filesystem::path name = resolved_path(path);
  for (const Held& held : files) {
    // An entry whose device and inode still match the file at `path` passes. A mismatch is
    // reported only when the held name resolves to the same path, so databases held under other
    // names are not affected.
    if (held.device == info.st_dev && held.inode == info.st_ino) continue;
    if (resolved_path(held.path) != name) continue;
    return std::unexpected(replaced_database_text(held.path));
  }
  return {};
}

std::expected<void, std::string> check_not_held(const std::filesystem::path& path) {
  std::vector<std::string> paths;
  for (Held& held : held_now()) paths.push_back(std::move(held.path));
  if (paths.empty()) return {};
  struct stat wanted {};
  // A file that cannot be looked at is left to the caller's open to report.
  if (::stat(path.c_str(), &wanted) != 0) return {};
  for (const auto& held : paths) {
    // Each held name is also tried with the journal suffixes appended; a sibling that does not
    // exist fails stat and is skipped.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      struct stat info {};
      if (::stat((held + suffix).c_str(), &info) == 0 && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino) {
        return std::unexpected(fmt::format(
            "{} is an open neuron database (or one of its journal files): it is not opened as a file", path.string()));
      }
    }
  }
  return {};
}

}  // namespace selvane::util
