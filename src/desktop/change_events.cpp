/*
 * Builds the JSON payloads of the database-changed and file-saved events and hands each to an
 * EventSink under its event name. Both emitters go through payload_text, so keys come out in
 * insertion order and invalid UTF-8 in a path is replaced rather than making the dump throw.
 */
#include "desktop/change_events.h"

#include <string>

#include <nlohmann/json.hpp>

#include "desktop/database/database_files.h"

namespace selvane::desktop {

namespace {

std::string payload_text(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void emit_database_changed(EventSink& events, std::string_view change,
                           const std::optional<std::filesystem::path>& path, bool in_memory) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["change"] = std::string(change);
  // A closed database still sends the key, with null, so a page can always read `path`.
  payload["path"] = path ? nlohmann::ordered_json(path_text(*path)) : nlohmann::ordered_json(nullptr);
  payload["isInMemory"] = in_memory;
  events.emit(std::string(kDatabaseChangedEvent), payload_text(payload));
}

void emit_file_saved(EventSink& events, std::string_view path) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["path"] = std::string(path);
  events.emit(std::string(kFileSavedEvent), payload_text(payload));
}

}  // namespace selvane::desktop
