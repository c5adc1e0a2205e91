#pragma once
// Opening and reading a file the user named. The file is opened without blocking and anything but a
// regular file (a FIFO, a socket, a device, a folder) is refused before a byte is read, so a reader
// never waits for a writer that will not come.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace selvane::util {

// An open file descriptor, closed with the object.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over; the object closes nothing afterwards.
  int release();

 private:
  int fd_;
};

// The error of a path that holds a NUL character ("path holds a NUL character"): the system would read
// it only up to the NUL, which names another file. None for any other path.
std::optional<std::string> nul_in_path(const std::filesystem::path& path);

struct RegularFile {
  FileDescriptor file;
  std::uintmax_t size = 0;  // at the time of opening
};

// The file opened for reading. Errors: the operating system's text (a folder gives that of EISDIR),
// "{path} is not a regular file", that of nul_in_path, or check_not_held's (an open database is
// never opened here).
std::expected<RegularFile, std::string> open_regular_file(const std::filesystem::path& path);

// The whole regular file as bytes, with the errors of open_regular_file or of reading.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace selvane::util
