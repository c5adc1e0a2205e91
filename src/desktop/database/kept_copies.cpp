#include "desktop/database/kept_copies.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <regex>
#include <string_view>

#include <fmt/format.h>

#include "util/held_files.h"
#include "util/log.h"

namespace selvane::desktop::sql {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "selvane::database";
// The byte of the mark: far past the bytes SQLite locks (from 1 GiB on) and past any size of a copy.
constexpr off_t kMarkOffset = off_t{1} << 62;
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

struct flock mark_lock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkOffset;
  lock.l_len = 1;
  return lock;
}

// The temporary (its name without a journal suffix) and the writer's process id of a directory entry
// that is one, or of one's journal.
std::optional<std::pair<std::string, pid_t>> temporary_of(const std::string& name) {
  static const std::regex pattern(
      R"(^(\..+-kept(?:\.[^.]*)?\.tmp-([1-9][0-9]{0,8})-[1-9][0-9]{0,8})(?:-journal|-wal|-shm)?$)");
  std::smatch match;
  if (!std::regex_match(name, match, pattern)) return std::nullopt;
  return std::pair{match[1].str(), static_cast<pid_t>(std::stol(match[2].str()))};
}

// False only when no process has that id: an id in use, by whichever process, may be the writer's.
bool may_be_writing(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the file is marked as being written, or cannot be told to be free of the mark. It is opened
// only to look, and never when SQLite holds it in this process (closing a descriptor of a file drops
// every POSIX lock the process holds on it).
bool marked_or_unsure(const std::string& path) {
  if (!util::check_not_held(path)) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info {};
  struct flock lock = mark_lock(F_WRLCK);
  const bool free = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
  ::close(fd);
  return !free;
}

}  // namespace

std::string kept_copy_name(const std::string& file, int attempt) {
  const fs::path path(file);
  std::string extension = path.extension().string();
  if (extension.empty()) extension = ".db";
  std::string name = path.stem().string() + "-kept";
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return (path.parent_path() / (name + extension)).string();
}

std::string kept_log_name(const std::string& file, int attempt) {
  return attempt <= 1 ? file + "-wal.kept" : file + "-wal.kept-" + std::to_string(attempt);
}

std::string kept_copy_temporary_name(const std::string& file, pid_t pid, int attempt) {
  const fs::path path(file);
  return (path.parent_path() /
          fmt::format(".{}.tmp-{}-{}", fs::path(kept_copy_name(file, 1)).filename().string(), pid, attempt))
      .string();
}

bool mark_being_written(int fd) {
  struct flock lock = mark_lock(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void remove_abandoned_kept_copies(const fs::path& folder) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  // Gathered first: nothing is removed while the folder is read.
  std::map<std::string, pid_t> temporaries;
  std::error_code ec;
  for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.') || name.find(".tmp-") == std::string::npos) continue;
    if (auto temporary = temporary_of(name)) temporaries.insert(*temporary);
  }
  for (const auto& [name, pid] : temporaries) {
    if (may_be_writing(pid)) continue;
    const std::string temporary = (where / name).string();
    struct stat info {};
    const bool there = ::lstat(temporary.c_str(), &info) == 0;
    if (there && (!S_ISREG(info.st_mode) || marked_or_unsure(temporary))) continue;
    // Its journal files first: the temporary, while it is there, keeps its name from being taken again.
    bool removed = false;
    for (const char* suffix : kJournalSuffixes) {
      const std::string journal = temporary + suffix;
      if (is_regular_file(journal) && util::check_not_held(journal) && ::unlink(journal.c_str()) == 0)
        removed = true;
    }
    if (there && ::unlink(temporary.c_str()) == 0) removed = true;
    if (removed) {
      log::info(kLogTarget,
                fmt::format("Removed {} (with its journal files), a copy of a database left half made by "
                            "a program that ended while it made it",
                            temporary));
    }
  }
}

}  // namespace selvane::desktop::sql
