#include "util/held_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace selvane::util {

namespace {

std::mutex held_mutex;
std::vector<std::string>& held_paths() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

HeldFile::HeldFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::lock_guard lock(held_mutex);
  held_paths().push_back(path_);
}

HeldFile::~HeldFile() { release(); }

HeldFile::HeldFile(HeldFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void HeldFile::release() {
  if (path_.empty()) return;
  std::lock_guard lock(held_mutex);
  auto& paths = held_paths();
  if (auto it = std::find(paths.begin(), paths.end(), path_); it != paths.end()) paths.erase(it);
  path_.clear();
}

std::expected<void, std::string> check_not_held(const std::filesystem::path& path) {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(held_mutex);
    paths = held_paths();
  }
  if (paths.empty()) return {};
  struct stat wanted {};
  // A file that cannot be looked at is left to the caller's open to report.
  if (::stat(path.c_str(), &wanted) != 0) return {};
  for (const auto& held : paths) {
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
