/*
 * Opens a file the user named and reads it whole, refusing anything but a regular file.
 * open_regular_file rejects a path with a NUL and a held file before any system call, opens
 * without blocking, then checks the type on the open descriptor; read_regular_file reads through
 * it. FileDescriptor owns the descriptor, closing it when destroyed or replaced by a move.
 */
#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/held_files.h"
#include "util/os_error.h"

namespace selvane::util {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before taking the other's; the self check keeps a
    // self-move from closing the one it would keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::optional<std::string> nul_in_path(const std::filesystem::path& path) {
  if (path.native().find('\0') == std::string::npos) return std::nullopt;
  return std::string("path holds a NUL character");
}

std::expected<RegularFile, std::string> open_regular_file(const std::filesystem::path& path) {
  if (auto error = nul_in_path(path)) return std::unexpected(std::move(*error));
  if (auto held = check_not_held(path); !held) return std::unexpected(std::move(held.error()));
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  // The type comes from the open descriptor, not the path, so the check applies to the very file
  // read below.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  return RegularFile{std::move(file), static_cast<std::uintmax_t>(info.st_size)};
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::string out;
  // The size is only a hint from opening time; the loop reads until read returns 0, whatever the
  // size is by then.
  out.reserve(static_cast<std::size_t>(opened->size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened->file.get(), buffer, sizeof buffer);
    if (got < 0) {
      // An interrupted read is retried rather than reported as an error.
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace selvane::util
