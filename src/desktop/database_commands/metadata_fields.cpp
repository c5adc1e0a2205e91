/*
 * Keeps the user's metadata field definitions in a JSON settings file and serves the commands that
 * list, create, update, toggle and delete them. Loading parses the file strictly, checking each
 * element's keys and types and refusing a key given twice. It then replaces the in-memory list and
 * appends any built-in field the list lacks. Every change goes through change_metadata_fields,
 * which locks the settings folder, reloads the file, applies the change under the fields lock and
 * saves. Saving first moves an unparsable file aside, then writes the new text atomically. The
 * settings path and the field list live in MetadataFieldsState, each behind its own lock.
 */
#include "desktop/database_commands/metadata_fields.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/structures/user_files.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kTarget = "selvane::metadata_fields";
constexpr const char* kSettingsFile = "metadata_fields.json";

// Optional members are left out rather than written as null. read_field treats an absent key and a
// null alike, so a saved list reads back unchanged. With ordered_json the keys keep this insertion
// order in the file and in answers.
template <class Json>
Json field_to_json(const MetadataField& field) {
  Json out = Json::object();
  out["id"] = field.id;
  out["fieldName"] = field.field_name;
  out["displayName"] = field.display_name;
  out["fieldType"] = field.field_type;
  out["isEnabled"] = field.is_enabled;
  out["isRequired"] = field.is_required;
  out["isBuiltin"] = field.is_builtin;
  out["displayOrder"] = field.display_order;
  if (field.options) out["options"] = *field.options;
  if (field.default_value) out["defaultValue"] = *field.default_value;
  if (field.description) out["description"] = *field.description;
  return out;
}

std::string lock_error(const char* what, const std::string& error) {
  return fmt::format("Failed to lock {}: {}", what, error);
}

// The reader's own message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(const std::exception& e) {
  // Also used for serialization exceptions in save_metadata_fields. A text without the tag, or
  // without "] " after it, is returned whole.
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Returns the first error text, or nullopt on success. `field` is written only after every key has
// passed its check, so a refused element leaves it as it was.
std::optional<std::string> read_field(const json& object, std::size_t index, MetadataField& field) {
  // A missing key gives "missing field `id` at index 3". A wrong kind gets the same " at index"
  // suffix after check_kind's own text.
  const auto required = [&](const char* key, ArgKind kind) -> std::expected<const json*, std::string> {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(fmt::format("missing field `{}` at index {}", key, index));
    if (auto error = check_kind(*it, kind))
      return std::unexpected(fmt::format("{} at index {}", *error, index));
    return &*it;
  };
  // An absent or null key yields a null pointer inside a successful result. The assignments below
  // test that pointer to leave the member empty.
  const auto optional = [&](const char* key, ArgKind kind) -> std::expected<const json*, std::string> {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (auto error = check_kind(*it, kind))
      return std::unexpected(fmt::format("{} at index {}", *error, index));
    return &*it;
  };

  auto id = required("id", ArgKind::I32);
  if (!id) return id.error();
  auto field_name = required("fieldName", ArgKind::Text);
  if (!field_name) return field_name.error();
  auto display_name = required("displayName", ArgKind::Text);
  if (!display_name) return display_name.error();
  auto field_type = required("fieldType", ArgKind::Text);
  if (!field_type) return field_type.error();
  auto is_enabled = required("isEnabled", ArgKind::Boolean);
  if (!is_enabled) return is_enabled.error();
  auto is_required = required("isRequired", ArgKind::Boolean);
  if (!is_required) return is_required.error();
  auto is_builtin = required("isBuiltin", ArgKind::Boolean);
  if (!is_builtin) return is_builtin.error();
  auto display_order = required("displayOrder", ArgKind::I32);
  if (!display_order) return display_order.error();
  auto options = optional("options", ArgKind::TextList);
  if (!options) return options.error();
  auto default_value = optional("defaultValue", ArgKind::Text);
  if (!default_value) return default_value.error();
  auto description = optional("description", ArgKind::Text);
  if (!description) return description.error();

  // The value is read as 64-bit and narrowed to the struct's 32-bit member.
  field.id = static_cast<std::int32_t>((*id)->get<std::int64_t>());
  field.field_name = (*field_name)->get<std::string>();
  field.display_name = (*display_name)->get<std::string>();
  field.field_type = (*field_type)->get<std::string>();
  field.is_enabled = (*is_enabled)->get<bool>();
  field.is_required = (*is_required)->get<bool>();
  field.is_builtin = (*is_builtin)->get<bool>();
  field.display_order = static_cast<std::int32_t>((*display_order)->get<std::int64_t>());
  if (*options) field.options = (*options)->get<std::vector<std::string>>();
  if (*default_value) field.default_value = (*default_value)->get<std::string>();
  if (*description) field.description = (*description)->get<std::string>();
  return std::nullopt;
}

// The first free name of "metadata_fields.json.bak", "metadata_fields.json.bak.1", ...
fs::path backup_path(const fs::path& path) {
  // Numbering starts at 1 after the plain ".bak": with ".bak" and ".bak.1" present the answer is
  // ".bak.2".
  fs::path candidate = path;
  candidate += ".bak";
  std::error_code ec;
  // symlink_status makes a symbolic link count as taken even when its target is missing, so an
  // existing link is never renamed over.
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = path;
    candidate += fmt::format(".bak.{}", n);
  }
  return candidate;
}

// A settings file that cannot be read or parsed still holds the user's fields: move it aside before the
// first save replaces it, so they can be recovered by hand.
void keep_unparsable_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  // The rename of the new file would replace even a file this process cannot read.
  const auto bytes = read_file_bytes(path);
  // A file that reads and parses is left for the atomic write to replace as usual.
  if (bytes && parse_metadata_fields(*bytes)) return;
  const fs::path backup = backup_path(path);
  // Both names share a folder, so the rename moves the file without copying it. A failed rename is
  // only logged, and the save that follows still writes the new file.
  if (std::rename(path.c_str(), backup.c_str()) == 0) {
    log::warn(kTarget, fmt::format("Settings file {} could not be read or parsed; kept as {}", path.string(),
                                   backup.string()));
  } else {
    log::warn(kTarget,
              fmt::format("Settings file {} could not be read or parsed and could not be kept as {}: {}",
                          path.string(), backup.string(), util::os_error_text(errno)));
  }
}

// Holds an advisory lock on the settings file's folder while one instance of the program reads,
// changes and writes the list, so that two instances never write over each other's fields. The
// folder is locked rather than the file, which the write replaces by a rename.
class SettingsFileLock {
 public:
  // A bare file name has no parent path, so the current folder is locked instead.
  explicit SettingsFileLock(const fs::path& settings) {
    const fs::path folder = settings.has_parent_path() ? settings.parent_path() : fs::path(".");
    // O_DIRECTORY opens the folder itself. If the open fails, fd_ stays -1, no lock is held and
    // the change goes on without one.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      // The wait for the lock is retried when a signal interrupts it. Any other failure keeps the
      // descriptor open without a lock.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the flock lock. O_CLOEXEC keeps a started child from holding
  // it on.
  ~SettingsFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

 private:
  int fd_ = -1;
};

// Applies one change to the list as the settings file holds it now: under the file lock the file is
// read again (fields another instance wrote since are taken in), the change is made, and the list is
// written. A file that cannot be read leaves the list in memory as it is. `change` answers an error
// text to refuse.
template <typename Change>
std::expected<void, std::string> change_metadata_fields(MetadataFieldsState& state, Change&& change) {
  // The folder is created here because the lock needs it to exist before it can be opened. A
  // failure is ignored here and reported later by save_metadata_fields.
  const auto path = metadata_fields_path(state);
  if (!path) return std::unexpected(path.error());
  if (path->has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
  }
  SettingsFileLock file_lock(*path);
  // The reload happens inside the lock, so no other instance can write between this read and the
  // save below.
  if (auto loaded = load_metadata_fields(state); !loaded) {
    log::warn(kTarget, fmt::format("Could not load metadata fields from file: {}", loaded.error()));
  }
  {
    // The fields lock is scoped to this block and released before saving, since
    // save_metadata_fields takes it again.
    auto fields = state.fields.lock();
    if (!fields) return std::unexpected(lock_error("fields", fields.error()));
    // Each change in this file refuses before it modifies the list, so a refusal leaves memory and
    // file untouched.
    if (std::optional<std::string> refused = change(**fields)) return std::unexpected(std::move(*refused));
  }
  return save_metadata_fields(state);
}

}  // namespace

ordered_json metadata_field_json(const MetadataField& field) { return field_to_json<ordered_json>(field); }

std::string metadata_fields_text(const std::vector<MetadataField>& fields) {
  ordered_json list = ordered_json::array();
  for (const MetadataField& field : fields) list.push_back(field_to_json<ordered_json>(field));
  // Indented by two spaces. error_handler_t::replace writes invalid UTF-8 as replacement
  // characters instead of throwing.
  return list.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<std::vector<MetadataField>, std::string> parse_metadata_fields(const std::string& text) {
  // The reader keeps the last of two equal keys; a field key given twice is an error here, so the
  // parser's key events are watched in the objects that are the array's elements. Unknown keys
  // are skipped whole, so their repetitions and whatever their values hold are not looked at.
  static constexpr std::string_view kFieldKeys[] = {
      "id",        "fieldName",    "displayName", "fieldType",    "isEnabled",  "isRequired",
      "isBuiltin", "displayOrder", "options",     "defaultValue", "description"};
  // A stack of the containers now open. Its depth tells the callback whether a key belongs to an
  // element of the top-level array.
  std::vector<bool> open_containers;  // true for an object
  // The known keys already seen in the current element; reset at the start of each element.
  std::vector<std::string> element_keys;
  std::optional<std::string> duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_containers.push_back(true);
        // Depth 2 means an object that opens directly inside the top-level container, so a new
        // element's keys start fresh.
        if (open_containers.size() == 2) element_keys.clear();
        break;
      case json::parse_event_t::array_start:
        open_containers.push_back(false);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open_containers.empty()) open_containers.pop_back();
        break;
      case json::parse_event_t::key:
        // Only keys of an object inside a top-level array are checked. In [{"id":1,"id":2}] the
        // second "id" is caught. In {"a":{"id":1,"id":1}} the outer container is an object, so
        // nothing is.
        if (open_containers.size() == 2 && !open_containers[0] && open_containers[1]) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (std::find(std::begin(kFieldKeys), std::end(kFieldKeys), key) == std::end(kFieldKeys)) break;
          if (std::find(element_keys.begin(), element_keys.end(), key) != element_keys.end()) {
            // Only the first repeated key is kept for the message.
            if (!duplicate) duplicate = key;
          } else {
            element_keys.push_back(key);
          }
        }
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value; the callback only watches.
    return true;
  };
  json document;
  try {
    // Parsing runs to the end even after a duplicate, so a syntax error is reported before any
    // duplicate.
    document = json::parse(text, watch);
  } catch (const json::exception& e) {
    return std::unexpected(reader_message(e));
  }
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  // An empty array passes and gives an empty list.
  if (!document.is_array())
    return std::unexpected(
        fmt::format("invalid type: {}, expected a sequence", describe_json_value(document)));
  std::vector<MetadataField> fields;
  fields.reserve(document.size());
  // The first element that is not an object, or fails read_field, stops the parse with its index.
  for (std::size_t i = 0; i < document.size(); ++i) {
    const json& item = document[i];
    if (!item.is_object()) {
      return std::unexpected(fmt::format("invalid type: {}, expected struct MetadataField at index {}",
                                         describe_json_value(item), i));
    }
    MetadataField field;
    if (auto error = read_field(item, i, field)) return std::unexpected(*error);
    fields.push_back(std::move(field));
  }
  return fields;
}

// Five built-in fields, ids 1 to 5, all enabled and built in. Only "name" is required. "notes"
// takes display order 10, leaving room after the first four.
std::vector<MetadataField> default_metadata_fields() {
  const auto field = [](std::int32_t id, const char* name, const char* display, const char* type,
                        bool required, std::int32_t order, const char* description) {
    MetadataField f;
    f.id = id;
    f.field_name = name;
    f.display_name = display;
    f.field_type = type;
    f.is_enabled = true;
    f.is_required = required;
    f.is_builtin = true;
    f.display_order = order;
    f.description = description;
    return f;
  };
  std::vector<MetadataField> fields{
      field(1, "name", "Name", "text", true, 0, "Name of the neuron"),
      field(2, "species", "Species", "text", false, 1, "Species from which the neuron was obtained"),
      field(3, "brain_region", "Brain Region", "text", false, 2, "Brain region where the neuron is located"),
      field(4, "cell_type", "Cell Type", "select", false, 3, "Type of neuron cell"),
      field(5, "notes", "Notes", "textarea", false, 10, "Additional notes about the neuron"),
  };
  // Index 3 is cell_type, the only "select" field, so it alone gets options.
  fields[3].options = std::vector<std::string>{"Pyramidal", "Interneuron", "Purkinje", "Granule",
                                               "Motor",     "Sensory",     "Other"};
  return fields;
}

// The path is worked out once and cached in the state. Later calls return the cached path.
std::expected<fs::path, std::string> metadata_fields_path(MetadataFieldsState& state) {
  auto stored = state.settings_path.lock();
  if (!stored) return std::unexpected(lock_error("settings path", stored.error()));
  if (!**stored) {
    // Without a user data folder the bare file name is used, relative to the working folder.
    const auto home = user_data_home();
    **stored = home ? *home / "selvane" / kSettingsFile : fs::path(kSettingsFile);
  }
  return ***stored;
}

std::expected<void, std::string> load_metadata_fields(MetadataFieldsState& state) {
  const auto path = metadata_fields_path(state);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  // When the status check fails, the file is treated as absent and the list in memory is kept.
  if (!ec && fs::exists(status)) {
    const auto bytes = read_file_bytes(*path);
    if (!bytes) return std::unexpected(fmt::format("Failed to read settings file: {}", bytes.error()));
    auto parsed = parse_metadata_fields(*bytes);
    // A read or parse failure returns before built-ins are appended, leaving the in-memory list
    // unchanged.
    if (!parsed) return std::unexpected(fmt::format("Failed to parse settings file: {}", parsed.error()));
    auto fields = state.fields.lock();
    if (!fields) return std::unexpected(lock_error("fields", fields.error()));
    **fields = std::move(*parsed);
  }
  const std::vector<MetadataField> builtins = default_metadata_fields();
  auto fields = state.fields.lock();
  if (!fields) return std::unexpected(lock_error("fields", fields.error()));
  // A built-in counts as present only if a field with the flag set has its name. A user field
  // named "species" without the flag does not count, so the built-in is appended beside it.
  for (const MetadataField& builtin : builtins) {
    const bool present = std::any_of((*fields)->begin(), (*fields)->end(), [&](const MetadataField& f) {
      return f.is_builtin && f.field_name == builtin.field_name;
    });
    if (!present) (*fields)->push_back(builtin);
  }
  return {};
}

std::expected<void, std::string> save_metadata_fields(MetadataFieldsState& state) {
  const auto path = metadata_fields_path(state);
  if (!path) return std::unexpected(path.error());
  if (path->has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    // Unlike in change_metadata_fields, a folder that cannot be created is an error here.
    if (ec)
      return std::unexpected(fmt::format("Failed to create settings directory: {}", util::os_error_text(ec)));
  }
  // The fields lock stays held through serializing and writing, so the list cannot change while it
  // is written.
  auto fields = state.fields.lock();
  if (!fields) return std::unexpected(lock_error("fields", fields.error()));
  std::string text;
  try {
    text = metadata_fields_text(**fields);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize settings: {}", reader_message(e)));
  }
  // Runs before every write, so a file that does not parse is moved aside before it is replaced.
  keep_unparsable_file(*path);
  if (auto written = util::write_file_atomically(*path, text); !written) {
    return std::unexpected(fmt::format("Failed to write settings file: {}", written.error()));
  }
  return {};
}

CommandResult get_metadata_fields(CommandContext& context, const Args&) {
  MetadataFieldsState& state = context.state.metadata_fields;
  // A failed load is only logged, and the list already in memory is answered.
  if (auto loaded = load_metadata_fields(state); !loaded) {
    log::warn(kTarget, fmt::format("Could not load metadata fields from file: {}", loaded.error()));
  }
  std::vector<MetadataField> list;
  {
    auto fields = state.fields.lock();
    if (!fields) return std::unexpected(lock_error("fields", fields.error()));
    list = **fields;
  }
  // After a successful load the list always holds the built-ins. It can be empty only when loading
  // failed before they were appended.
  if (list.empty()) list = default_metadata_fields();
  ordered_json out = ordered_json::array();
  for (const MetadataField& field : list) out.push_back(field_to_json<ordered_json>(field));
  return out;
}

namespace {

// The attributes that create and update take from the page.
void apply_arguments(MetadataField& field, const Args& args) {
  // id, field_name and is_builtin are not touched, so an update can never rename a field or change
  // its built-in flag.
  field.display_name = args.text("displayName");
  field.field_type = args.text("fieldType");
  field.is_enabled = args.boolean("isEnabled");
  field.is_required = args.boolean("isRequired");
  field.display_order = static_cast<std::int32_t>(args.integer("displayOrder"));
  // An optional argument that is absent clears the member; it does not keep the earlier value.
  field.options = args.opt_text_list("options");
  field.default_value = args.opt_text("defaultValue");
  field.description = args.opt_text("description");
}

// The input types the page's forms know.
constexpr std::string_view kFieldTypes[] = {"text", "select", "number", "date", "textarea"};

// The match is exact and case-sensitive: "Text" is unknown.
bool is_known_type(std::string_view type) {
  return std::find(std::begin(kFieldTypes), std::end(kFieldTypes), type) != std::end(kFieldTypes);
}

std::string unknown_type_error(const std::string& type) {
  return fmt::format("Unknown field type \"{}\": expected text, select, number, date or textarea", type);
}

// Why a new field cannot be named `name` in `fields`, or none. Values are stored under the name as
// given (a key of the neuron's metadata), so names are compared exactly: two fields of one name would
// be two inputs of one value, and what is typed in one of them would be lost. Built-in names are
// taken even when the list lacks them, since every load puts the built-in fields back.
std::optional<std::string> name_refusal(const std::vector<MetadataField>& fields, const std::string& name) {
  // An empty name also counts as blank, because all_of over no characters is true.
  const bool blank = std::all_of(name.begin(), name.end(),
                                 [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  if (blank) return std::string("Field name must not be empty");
  const std::vector<MetadataField> builtins = default_metadata_fields();
  const auto named = [&](const MetadataField& f) { return f.field_name == name; };
  // Checked against the defaults rather than the list, so a built-in name stays taken even if the
  // file dropped that field.
  if (std::any_of(builtins.begin(), builtins.end(), named)) {
    return fmt::format("Field name \"{}\" is taken by a built-in field", name);
  }
  // Names are compared exactly: "Species" is allowed beside "species".
  if (std::any_of(fields.begin(), fields.end(), named)) {
    return fmt::format("Field name \"{}\" is already in use", name);
  }
  return std::nullopt;
}

// The field with `id` in the list, or the "not found" text.
std::expected<MetadataField*, std::string> find_field(std::vector<MetadataField>& fields, std::int32_t id) {
  // If two fields share an id, the first in list order is found.
  const auto it =
      std::find_if(fields.begin(), fields.end(), [&](const MetadataField& f) { return f.id == id; });
  if (it == fields.end()) return std::unexpected(fmt::format("Field with id {} not found", id));
  return &*it;
}

}  // namespace

CommandResult create_metadata_field(CommandContext& context, const Args& args) {
  const std::string field_type = args.text("fieldType");
  // The type is checked before the file lock is taken, since it does not depend on the list.
  if (!is_known_type(field_type)) return std::unexpected(unknown_type_error(field_type));
  MetadataField field;
  auto saved = change_metadata_fields(context.state.metadata_fields,
                                      [&](std::vector<MetadataField>& fields) -> std::optional<std::string> {
                                        // Signed comparison over the list itself: a list of negative ids
                                        // continues above its largest.
                                        std::int64_t largest = std::numeric_limits<std::int64_t>::min();
                                        for (const MetadataField& f : fields)
                                          largest = std::max<std::int64_t>(largest, f.id);
                                        // For example ids 3 and 7 give 8, ids -5 and -2 give -1,
                                        // and an empty list gives 1.
                                        const std::int64_t id = fields.empty() ? 1 : largest + 1;
                                        // When the largest id is already 2147483647, the next id
                                        // would overflow the 32-bit field, so the create is
                                        // refused.
                                        if (id > std::numeric_limits<std::int32_t>::max()) {
                                          return fmt::format("No field id above {} is available", largest);
                                        }
                                        // The name is read inside the change so it is checked
                                        // against the list just reloaded from the file.
                                        field.field_name = args.text("fieldName");
                                        if (auto refused = name_refusal(fields, field.field_name))
                                          return refused;
                                        field.id = static_cast<std::int32_t>(id);
                                        apply_arguments(field, args);
                                        field.is_builtin = false;
                                        // A copy is pushed, and the local `field` is answered once
                                        // the save succeeds.
                                        fields.push_back(field);
                                        return std::nullopt;
                                      });
  if (!saved) return std::unexpected(saved.error());
  return field_to_json<ordered_json>(field);
}

CommandResult update_metadata_field(CommandContext& context, const Args& args) {
  const auto id = static_cast<std::int32_t>(args.integer("id"));
  MetadataField updated;
  auto saved = change_metadata_fields(context.state.metadata_fields,
                                      [&](std::vector<MetadataField>& fields) -> std::optional<std::string> {
                                        auto field = find_field(fields, id);
                                        if (!field) return field.error();
                                        // A type the forms do not know is refused, but a field keeps the type
                                        // it has (a settings file written by hand or by an earlier version
                                        // may hold another).
                                        const std::string field_type = args.text("fieldType");
                                        // A field loaded with type "color" may be saved again as
                                        // "color", but it cannot be changed to "radio".
                                        if (!is_known_type(field_type) && field_type != (*field)->field_type)
                                          return unknown_type_error(field_type);
                                        apply_arguments(**field, args);
                                        // The copy is taken under the fields lock, so the answer
                                        // shows the field as saved.
                                        updated = **field;
                                        return std::nullopt;
                                      });
  if (!saved) return std::unexpected(saved.error());
  return field_to_json<ordered_json>(updated);
}

CommandResult toggle_metadata_field(CommandContext& context, const Args& args) {
  const auto id = static_cast<std::int32_t>(args.integer("id"));
  // Built-in fields may be toggled too; only deletion refuses them.
  const bool enable = args.boolean("enable");
  auto saved = change_metadata_fields(context.state.metadata_fields,
                                      [&](std::vector<MetadataField>& fields) -> std::optional<std::string> {
                                        auto field = find_field(fields, id);
                                        if (!field) return field.error();
                                        (*field)->is_enabled = enable;
                                        return std::nullopt;
                                      });
  if (!saved) return std::unexpected(saved.error());
  return json(nullptr);
}

CommandResult delete_metadata_field(CommandContext& context, const Args& args) {
  const auto id = static_cast<std::int32_t>(args.integer("id"));
  auto saved = change_metadata_fields(context.state.metadata_fields,
                                      [&](std::vector<MetadataField>& fields) -> std::optional<std::string> {
                                        auto field = find_field(fields, id);
                                        if (!field) return field.error();
                                        if ((*field)->is_builtin)
                                          return std::string("Cannot delete built-in fields");
                                        // The pointer's distance from data() converts it to an
                                        // iterator offset for erase.
                                        fields.erase(fields.begin() + (*field - fields.data()));
                                        return std::nullopt;
                                      });
  if (!saved) return std::unexpected(saved.error());
  return json(nullptr);
}

}  // namespace selvane::desktop
