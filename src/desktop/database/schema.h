#pragma once
// The database file format: eleven tables with their indexes and seed rows, the connection settings
// every opened file gets, and the upgrade of files written before quadric modes and source
// compartments were stored.
#include <string>

#include "desktop/database/connection.h"

namespace selvane::desktop {

// Opens (creating when missing) the file at `path`, sets foreign keys, write-ahead logging and
// synchronous NORMAL, runs the schema script and the migrations, and opens and notes the log and
// index that the connection will let go of (sql::Connection::open_companions). On failure the connection is
// closed (rolling back a half-done rebuild) and SQLite's message is returned.
sql::Result<sql::Connection> init_database(const std::string& path);

// The in-memory database of a loaded directory: foreign keys and the schema script only.
sql::Result<sql::Connection> init_memory_database();

// The schema script itself (idempotent; an open runs it only when the file lacks a part of it).
const char* schema_script();

}  // namespace selvane::desktop
