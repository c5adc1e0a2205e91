/*
 * Names each folder from the process id and a per-process counter, so tests in one process, and
 * processes run side by side, get distinct paths; write creates any missing subfolders before the
 * file and returns its full path.
 */
#pragma once
// A temporary folder per test that removes itself, and a helper to put text files in it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace selvane::morphology::testing {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("selvane_morph_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears anything left at the same name by an earlier process with the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // Restores owner rights first so folders a test made unreadable or unwritable can still be
    // removed; the error code keeps the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << text;
    return full;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace selvane::morphology::testing
