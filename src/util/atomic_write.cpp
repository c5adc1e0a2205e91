#include "util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include <fmt/format.h>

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

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
  if (auto error = nul_in_path(path)) return std::unexpected(std::move(*error));
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    auto resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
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
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // A shortened name keeps the temporary name within the file system's limit.
    temporary = folder / fmt::format(".{}.{}-{}-{:x}.tmp", target.filename().string().substr(0, 128),
                                     ::getpid(), counter.fetch_add(1), entropy());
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
