#pragma once
// The events that tell every open page of a change that another page made: the back end serves every
// page that connects (a second tab, a reloaded page), and each shows the database the back end has
// open and the files as they are on disk only when it hears of every change.
//
// "database-changed" {change, path, isInMemory}: another database replaced the open one, or it was
// closed. `change` says how ("open", "create", "save_as", "close", "load_directory"); `path` is the
// open database's path as the commands answer it (the folder of an in-memory database), null once
// closed. It is emitted while the connection lock is still held, so every page hears of the switch
// before the answer of any command that worked on the new database.
//
// "file-saved" {path}: a file of the user was rewritten (a vertex moved and saved); the path as the
// command was given it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/channel.h"

namespace selvane::desktop {

inline constexpr std::string_view kDatabaseChangedEvent = "database-changed";
inline constexpr std::string_view kFileSavedEvent = "file-saved";

void emit_database_changed(EventSink& events, std::string_view change,
                           const std::optional<std::filesystem::path>& path, bool in_memory);

void emit_file_saved(EventSink& events, std::string_view path);

}  // namespace selvane::desktop
