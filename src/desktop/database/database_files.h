#pragma once
// Creating and copying database files without ever destroying the open one: targets are compared
// with the open database as files (links and relative forms followed), a new file is completed
// under a temporary name in the target's folder and renamed into place, and the write-ahead-log
// companions of a replaced database go with it.
#include <expected>
#include <filesystem>
#include <string>

namespace selvane::desktop {

class DatabaseState;

// A path as text for the page: its characters, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A file name without an extension gets ".db" (an extension starts at the last dot that is not the
// name's first character, and may be empty).
std::filesystem::path apply_database_extension(std::filesystem::path path);

// True when both paths name the same file: the same existing file, or the same normalised
// absolute path (links followed as far as they exist).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Prepares a target: creates its folder ("Failed to create directory: {}") and refuses a folder
// at the path itself ("Failed to remove existing file: {}").
std::expected<void, std::string> prepare_target(const std::filesystem::path& target);

// A fresh temporary name beside `target`.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Removes a database file's "-wal" and "-shm" companions and the file itself, when present.
void remove_database_files(const std::filesystem::path& path);

// Moves the completed `temporary` over `target`, first removing the target's log companions (a
// stale log would otherwise be replayed into the new file). The error is the system's text.
std::expected<void, std::string> replace_database_file(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& target);

// Creates an empty, current database at `target` (through a temporary file).
// Errors: "Failed to create database: {}", "Failed to remove existing file: {}".
std::expected<void, std::string> create_database_at(const std::filesystem::path& target);

// Copies the open database (file or in-memory) to `target` while holding the connection lock.
// Errors: the text of get_connection, "Failed to copy database: {}".
std::expected<void, std::string> copy_database_to(DatabaseState& state, const std::filesystem::path& target);

}  // namespace selvane::desktop
