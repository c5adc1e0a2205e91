#include "morphology/swc_collect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "util/ascii.h"
#include "util/os_error.h"

namespace selvane::morphology {

bool has_swc_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".swc" alone has no extension
  return util::equals_ignoring_ascii_case(name.substr(dot + 1), "swc");
}

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Links are followed, so a link back to an ancestor would lead round for ever: every folder is
// entered at most once, known by its device and inode.
std::expected<void, std::string> walk(const std::filesystem::path& directory, bool recursive,
                                      std::vector<std::filesystem::path>& found,
                                      std::set<FolderKey>& entered) {
  DirHandle dir(::opendir(directory.c_str()));
  if (dir.get() == nullptr)
    return std::unexpected(fmt::format("Failed to read directory: {}", util::os_error_text(errno)));
  struct stat self {};
  if (::fstat(::dirfd(dir.get()), &self) == 0) entered.insert({self.st_dev, self.st_ino});

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // end of the listing, or an entry that cannot be read
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path full = directory / std::string(name);
    struct stat info {};
    if (::stat(full.c_str(), &info) != 0) continue;  // broken link or unreadable information
    if (S_ISDIR(info.st_mode)) {
      if (!recursive || entered.contains({info.st_dev, info.st_ino})) continue;
      (void)walk(full, recursive, found, entered);  // an unlistable subfolder is passed over
    } else if (S_ISREG(info.st_mode)) {
      if (has_swc_extension(name)) found.push_back(full);
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> collect_swc_files(const std::filesystem::path& directory, bool recursive,
                                                   std::vector<std::filesystem::path>& found) {
  std::set<FolderKey> entered;
  return walk(directory, recursive, found, entered);
}

}  // namespace selvane::morphology
