#include "util/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/held_files.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace selvane::util {

namespace fs = std::filesystem;

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The name prefix of `target`'s temporaries: ".<file name, at most 128 bytes>.".
std::string temporary_prefix(const fs::path& target) {
  return "." + target.filename().string().substr(0, 128) + ".";
}

// Whether `rest` (a temporary's name after the prefix) is "<pid>-<counter>-<hex>.tmp"; its pid.
std::optional<pid_t> temporary_owner(std::string_view rest) {
  const auto digits = [](std::string_view text, bool hex) {
    return !text.empty() && text.find_first_not_of(hex ? "0123456789abcdef" : "0123456789") == std::string_view::npos;
  };
  if (!rest.ends_with(".tmp")) return std::nullopt;
  rest.remove_suffix(4);
  const std::size_t first = rest.find('-');
  const std::size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto pid = rest.substr(0, first);
  if (!digits(pid, false) || pid.size() > 9 || !digits(rest.substr(first + 1, second - first - 1), false) ||
      !digits(rest.substr(second + 1), true))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// A write killed between creating its temporary and renaming it (kill -9, a power cut) leaves the
// temporary behind; the next write of the same file removes those whose process is gone.
void remove_stale_temporaries(const fs::path& folder, const fs::path& target) {
  const std::string prefix = temporary_prefix(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    const auto owner = temporary_owner(name.substr(prefix.size()));
    if (!owner || *owner <= 0 || *owner == ::getpid()) continue;
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to ask): kept
    stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : stale) {
    const fs::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
  if (auto error = nul_in_path(path)) return std::unexpected(std::move(*error));
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    auto resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  // Renamed over, an open database would go on in a file that is no longer there.
  if (auto held = check_not_held(target); !held) return std::unexpected(std::move(held.error()));
  struct stat old_status {};
  const bool exists = ::stat(target.c_str(), &old_status) == 0;
  // Renaming over a FIFO or a device node would put a regular file in its place.
  if (exists && S_ISDIR(old_status.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (exists && !S_ISREG(old_status.st_mode)) {
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  }
  const bool keep_mode = exists;

  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  remove_stale_temporaries(folder, target);
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // A shortened name keeps the temporary name within the file system's limit.
    temporary = folder / fmt::format("{}{}-{}-{:x}.tmp", temporary_prefix(target), ::getpid(), counter.fetch_add(1),
                                     entropy());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(os_error_text(errno));

  int failure = 0;
  if (!write_all(fd, bytes)) failure = errno;
  if (failure == 0 && keep_mode && ::fchmod(fd, old_status.st_mode & 07777) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(failure));
  }
  return {};
}

}  // namespace selvane::util
