#pragma once
// The metadata field definitions: the five built-in fields, the user's own fields kept in
// "metadata_fields.json" ($XDG_DATA_HOME/selvane/, beside the default database), and the five
// commands that list, create, edit, toggle and delete them. The settings file is the authority:
// every listing reads it again. A user's file is never lost: it is rewritten through a temporary
// file, and one that cannot be parsed is kept as "metadata_fields.json.bak" before it is replaced.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"
#include "desktop/state/metadata_fields_state.h"

namespace selvane::desktop {

// Object keys in the order id, fieldName, displayName, fieldType, isEnabled, isRequired, isBuiltin,
// displayOrder, options, defaultValue, description; absent optional keys are left out.
nlohmann::ordered_json metadata_field_json(const MetadataField& field);

// The settings file's text: pretty JSON, two spaces per level, no line feed after the final "]".
std::string metadata_fields_text(const std::vector<MetadataField>& fields);

// Reads a settings file's text: one array of field objects. Required keys once each, ids and orders
// in the signed 32-bit range, optional keys absent or null, unknown keys skipped, no key twice.
// The error is the reader's text ("missing field `isBuiltin` at index 0", ...).
std::expected<std::vector<MetadataField>, std::string> parse_metadata_fields(const std::string& text);

std::vector<MetadataField> default_metadata_fields();

// The state's settings path, fixed on first use: $XDG_DATA_HOME/selvane/metadata_fields.json, or
// the bare "metadata_fields.json" without a user data folder.
std::expected<std::filesystem::path, std::string> metadata_fields_path(MetadataFieldsState& state);

// Replaces the list by the file's fields when the file exists, then appends every built-in field
// that the list lacks (as a built-in entry).
std::expected<void, std::string> load_metadata_fields(MetadataFieldsState& state);

// Writes the whole list to the settings file. Takes the fields lock itself.
std::expected<void, std::string> save_metadata_fields(MetadataFieldsState& state);

// create_metadata_field refuses, with nothing changed, a name that is empty or blank or that a field
// already has (built-in or not; compared exactly, as values are stored under the name as given), and
// a type other than "text", "select", "number", "date" and "textarea"; update_metadata_field refuses
// such a type unless it is the field's own.
CommandResult get_metadata_fields(CommandContext& context, const Args& args);
CommandResult create_metadata_field(CommandContext& context, const Args& args);
CommandResult update_metadata_field(CommandContext& context, const Args& args);
CommandResult toggle_metadata_field(CommandContext& context, const Args& args);
CommandResult delete_metadata_field(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
