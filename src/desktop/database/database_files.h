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

// True when both paths name the same file: the same existing file, or the same normalised
// absolute path (links followed as far as they exist).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Fails when `target` is the write-ahead log, shared-memory index or rollback journal of the database
// at `database`, or a file of a database this process holds open ("{target} is an open neuron
// database (or one of its journal files): it is not opened as a file"). Files are compared by device
// and inode (stat only), a name where nothing is yet by its resolved form; `database` itself passes.
std::expected<void, std::string> check_not_database_journal(const std::filesystem::path& target,
                                                            const std::filesystem::path& database);

// Whether SQLite reads the file at `path` as a database (an empty file is an empty database; a file
// without the neuron tables gets them when it is first used). Nothing is written to it.
// Error: "Failed to open database {path}: {SQLite's message}", such as "file is not a database", or
// "...: {path} is not a regular file" for a device, a FIFO or a socket (nothing is opened then).
std::expected<void, std::string> check_database_file(const std::filesystem::path& path);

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
