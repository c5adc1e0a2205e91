#pragma once
// The names under which the changes of a moved file are kept when its log could not be folded into it
// as the program let go of it (sql::Connection::close), and the hidden temporary a copy is written
// under first: a program killed while it writes one leaves it, half made, beside the old name; a later
// run removes it once nothing can be writing it any more.
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace selvane::desktop::sql {

// First choice, a complete copy of the database beside the old name: "{stem}-kept{ext}", or
// "{stem}-kept-{attempt}{ext}" when that name is taken (".db" where the name has no extension).
std::string kept_copy_name(const std::string& file, int attempt);
// Else the log itself, moved away from the old name: "{file}-wal.kept", or "{file}-wal.kept-{attempt}".
std::string kept_log_name(const std::string& file, int attempt);

// The hidden name beside `file` under which the process `pid` writes a copy at its `attempt`th try
// (".{file name of kept_copy_name(file, 1)}.tmp-{pid}-{attempt}"); SQLite may put a "-journal", "-wal"
// or "-shm" beside it while it writes.
std::string kept_copy_temporary_name(const std::string& file, pid_t pid, int attempt);

// Marks `fd`, open for writing on such a temporary, as being written until the open file is closed:
// a lock on a byte that SQLite never locks, held by the open file itself (so that SQLite's closing of
// its own descriptors leaves it in place). It shows a copy being written to a program whose process
// ids are not the writer's (another PID namespace, another machine on a shared folder). Answers
// whether the mark is set.
bool mark_being_written(int fd);

// Removes the temporaries of kept copies in `folder` (and their journal files) that no process can be
// writing any more: the process named in the name is not this one and no longer exists, and the file
// is not marked as being written (mark_being_written), nor held open by SQLite in this process. A
// process id reused since by any process keeps the file until that process ends. Logs each removal.
void remove_abandoned_kept_copies(const std::filesystem::path& folder);

}  // namespace selvane::desktop::sql
