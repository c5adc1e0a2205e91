#include "desktop/database/database_files.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/schema.h"
#include "util/held_files.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
    }
    bool valid = length > 0 && i + length <= bytes.size();
    std::uint32_t code = valid ? (c & (0xFF >> (length + 1))) : 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (valid && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return util::resolved_path(a) == util::resolved_path(b);
}

std::expected<void, std::string> check_not_database_journal(const fs::path& target,
                                                            const fs::path& database) {
  if (same_file(target, database)) return {};
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (same_file(target, fs::path(database.native() + suffix))) {
      return std::unexpected(
          target.string() +
          " is an open neuron database (or one of its journal files): it is not opened as a file");
    }
  }
  return util::check_not_held(target);
}

std::expected<void, std::string> check_database_file(const fs::path& path) {
  auto fail = [&](const std::string& error) {
    return std::unexpected("Failed to open database " + path.string() + ": " + error);
  };
  // SQLite reads a character device as an empty database (and then fails on every command that
  // writes the schema) and a FIFO not at all: nothing but a regular file, or a link to one, is taken
  // for a database file. A folder SQLite refuses by itself.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    return fail(path.string() + " is not a regular file");
  }
  auto connection = sql::Connection::open(path.string());
  if (!connection) return fail(connection.error());
  // SQLite reads the file's header only at the first statement that needs it.
  if (auto read = connection->execute_batch("SELECT count(*) FROM sqlite_master;"); !read)
    return fail(read.error());
  return {};
}

std::expected<void, std::string> prepare_target(const fs::path& target) {
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create directory: " + util::os_error_text(ec));
  }
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    // A folder is never a database the user meant to replace.
    return std::unexpected("Failed to remove existing file: " + util::os_error_text(EISDIR));
  }
  // Nor is a FIFO or a device: renaming over one would put a regular file in its place.
  const auto status = fs::status(target, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    return std::unexpected("Failed to remove existing file: " + target.string() + " is not a regular file");
  }
  return {};
}

fs::path temporary_sibling(const fs::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (;;) {
    fs::path candidate =
        folder / ("." + target.filename().native() + ".tmp-" + std::to_string(random() % 1000000000ULL));
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

void remove_database_files(const fs::path& path) {
  std::error_code ec;
  fs::remove(fs::path(path.native() + "-wal"), ec);
  fs::remove(fs::path(path.native() + "-shm"), ec);
  fs::remove(fs::path(path.native() + "-journal"), ec);
  fs::remove(path, ec);
}

std::expected<void, std::string> replace_database_file(const fs::path& temporary, const fs::path& target) {
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion(target.native() + suffix);
    if (fs::exists(fs::symlink_status(companion, ec)) && !fs::remove(companion, ec) && ec) {
      return std::unexpected(util::os_error_text(ec));
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return {};
}

std::expected<void, std::string> create_database_at(const fs::path& target) {
  fs::path temporary = temporary_sibling(target);
  {
    auto connection = init_database(temporary.string());
    if (!connection) {
      remove_database_files(temporary);
      return std::unexpected("Failed to create database: " + connection.error());
    }
    // Closing the last connection folds the log into the file and deletes it.
  }
  std::error_code ec;
  bool existed = fs::exists(fs::symlink_status(target, ec));
  if (auto moved = replace_database_file(temporary, target); !moved) {
    remove_database_files(temporary);
    return std::unexpected((existed ? "Failed to remove existing file: " : "Failed to create database: ") +
                           moved.error());
  }
  return {};
}

std::expected<void, std::string> copy_database_to(DatabaseState& state, const fs::path& target) {
  fs::path temporary = temporary_sibling(target);
  {
    auto lock = get_connection(state);
    if (!lock) return std::unexpected(lock.error());
    if (!lock->has_connection()) return std::unexpected(err_database_not_initialized());
    // Folding the log in first keeps the log of the open file short; the backup itself reads a
    // consistent snapshot either way, so a checkpoint held back by a reader is no reason to fail.
    (void)lock->connection().checkpoint_truncate();
    if (auto copied = lock->connection().backup_to(temporary.string()); !copied) {
      remove_database_files(temporary);
      return std::unexpected("Failed to copy database: " + copied.error());
    }
  }
  if (auto moved = replace_database_file(temporary, target); !moved) {
    remove_database_files(temporary);
    return std::unexpected("Failed to copy database: " + moved.error());
  }
  return {};
}

}  // namespace selvane::desktop
