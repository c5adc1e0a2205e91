#pragma once
// The configurable metadata fields: their definitions and the path of the settings file that keeps
// them ("metadata_fields.json"). Two parts, two locks, never held together.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/state/locked.h"

namespace selvane::desktop {

// One field definition. It carries no values: a neuron's values are stored with the neuron.
struct MetadataField {
  std::int32_t id = 0;
  std::string field_name;    // key under which values are stored; never changed after creation
  std::string display_name;  // label in forms and lists
  std::string field_type;    // "text", "select", "number", "date", "textarea" (any text is kept)
  bool is_enabled = true;
  bool is_required = false;
  bool is_builtin = false;  // built-in fields cannot be deleted
  std::int32_t display_order = 0;
  std::optional<std::vector<std::string>> options;  // choices of a "select" field
  std::optional<std::string> default_value;
  std::optional<std::string> description;

  bool operator==(const MetadataField&) const = default;
};

struct MetadataFieldsState {
  Locked<std::vector<MetadataField>> fields;
  // None until first used; then fixed for the rest of the run.
  Locked<std::optional<std::filesystem::path>> settings_path;
};

}  // namespace selvane::desktop
