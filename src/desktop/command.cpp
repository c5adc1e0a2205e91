/*
 * Checks a call's arguments against a command's parameter specs and reads them back once checked.
 * take_arguments first refuses an argument object carrying the repeated-key mark. It then walks
 * the parameters in spec order, checking presence, then kind through check_kind, then the byte
 * bounds of every nested text, and turns the first failure into the refusal text. Refusals name
 * the offending value through describe_json_value ("invalid type: string \"x\", expected u32").
 * The Args getters assume take_arguments has passed, so they do no kind checks of their own.
 */
#include "desktop/command.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/call_json.h"

namespace selvane::desktop {

namespace {

using nlohmann::json;

// Floating-point values as the JSON reader shows them: shortest round-trip text, with ".0" on
// whole values so they read as floats ("1.0", "2.5").
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // The 'n' catches "nan" and "inf", which get no suffix; 2.0 prints "2" and becomes "2.0", while
  // 1e+300 already holds 'e' and stays as it is.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

// An integer kind: a JSON integer within [min, max]; floats are the wrong type, integers out of
// range the wrong value.
std::optional<std::string> check_integer(const json& value, std::string_view name, std::int64_t min,
                                         std::uint64_t max) {
  // A value the reader stored as unsigned is nonnegative, so only `max` can refuse it: 4294967296
  // for u32 gives "invalid value: integer `4294967296`, expected u32".
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) return invalid_value(value, name);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // Negative values are held against `min`, nonnegative ones against `max` through an unsigned
    // cast: -2147483649 for i32 fails on `min`.
    if (v < min || (v >= 0 && static_cast<std::uint64_t>(v) > max)) return invalid_value(value, name);
    return std::nullopt;
  }
  // Floats fall here even when whole, so 1.0 for a u32 is a type error rather than a value error.
  return invalid_type_text(value, name);
}

std::string record_expected(const char* record) {
  return fmt::format("struct {}", record != nullptr ? record : "record");
}

// A repeated key inside an argument: a record has each field once.
std::optional<std::string> check_repeats(const json& value) {
  if (auto key = repeated_key(value)) return fmt::format("duplicate field `{}`", *key);
  return std::nullopt;
}

std::optional<std::string> check_record(const json& value, const char* record, RecordCheck record_check) {
  // A map and a list both pass as a record's shape. The repeat scan comes before the record's own
  // check, which runs only on a value free of repeats.
  if (!value.is_object() && !value.is_array()) return invalid_type_text(value, record_expected(record));
  if (auto repeated = check_repeats(value)) return repeated;
  if (record_check != nullptr) return record_check(value);
  return std::nullopt;
}

}  // namespace

std::string describe_json_value(const json& value) {
  // Strings are shown quoted with their escapes. Every other kind is shown by its name only, and
  // numbers with their value.
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string:
      return fmt::format("string {}", quoted(value.get_ref<const std::string&>()));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      return "unit value";
  }
  return "unit value";
}

std::string invalid_type_text(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::optional<std::string> check_kind(const json& value, ArgKind kind, const char* record,
                                      RecordCheck record_check) {
  constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
  // The maxima are widened to uint64 to fit check_integer's `max` parameter; the minima stay
  // signed.
  constexpr auto i32_max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (kind) {
    case ArgKind::Text:
      if (!value.is_string()) return invalid_type_text(value, "a string");
      return std::nullopt;
    case ArgKind::Boolean:
      if (!value.is_boolean()) return invalid_type_text(value, "a boolean");
      return std::nullopt;
    case ArgKind::U32:
      return check_integer(value, "u32", 0, std::numeric_limits<std::uint32_t>::max());
    case ArgKind::U64:
      return check_integer(value, "u64", 0, std::numeric_limits<std::uint64_t>::max());
    case ArgKind::I32:
      return check_integer(value, "i32", i32_min, i32_max);
    case ArgKind::I64:
      return check_integer(value, "i64", i64_min, i64_max);
    case ArgKind::Number:
      if (!value.is_number()) return invalid_type_text(value, "f64");
      return std::nullopt;
    case ArgKind::TextList:
      if (!value.is_array()) return invalid_type_text(value, "a sequence");
      // A list refusal names the first bad item's value, not its position.
      for (const json& item : value) {
        if (!item.is_string()) return invalid_type_text(item, "a string");
      }
      return std::nullopt;
    case ArgKind::IntegerList:
      if (!value.is_array()) return invalid_type_text(value, "a sequence");
      for (const json& item : value) {
        if (auto error = check_integer(item, "i64", i64_min, i64_max)) return error;
      }
      return std::nullopt;
    case ArgKind::Object:
      if (!value.is_object()) return invalid_type_text(value, "a map");
      // repeated_key searches at any depth, so a repeat inside a nested map also refuses the whole
      // argument.
      return check_repeats(value);
    case ArgKind::Record:
      return check_record(value, record, record_check);
    case ArgKind::RecordList:
      if (!value.is_array()) return invalid_type_text(value, "a sequence");
      for (const json& item : value) {
        if (auto error = check_record(item, record, record_check)) return error;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::string Answer::take_text() && {
  // The `&&` qualifier lets the held text be moved out. A JSON answer is dumped compact, with
  // invalid UTF-8 replaced instead of throwing.
  if (auto* text = std::get_if<std::string>(&value_)) return std::move(*text);
  return std::get<nlohmann::ordered_json>(value_).dump(-1, ' ', false,
                                                       nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Texts are bounded by what they are, so that no argument can make the program keep gigabytes: paths
// and file names by the system's path limit (and they may hold no NUL, which would silently cut the
// path where the system reads it), image data and preset content by a large bound, every other text
// (names, levels, metadata values) by one mebibyte.
constexpr std::size_t kPathBytes = 4096;
// 512 MiB for image data and preset content; 1 MiB for every other text.
constexpr std::size_t kDocumentBytes = std::size_t{512} << 20;
constexpr std::size_t kTextBytes = std::size_t{1} << 20;

// A case-insensitive substring match: "csvPath", "outputDirectory" and "fileName" all count as
// paths, while "defaultName" counts only as a whole key.
bool names_a_path(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("path") != std::string::npos || lower.find("filename") != std::string::npos ||
         lower.find("director") != std::string::npos || lower == "defaultname";
}

std::optional<std::string> check_text_bound(std::string_view key, const std::string& text) {
  const bool path = names_a_path(key);
  // Path keys are tested first, so a key such as "contentPath" gets the 4096-byte path bound, not
  // the document bound.
  const std::size_t bound = path ? kPathBytes : (key == "imageData" || key == "content") ? kDocumentBytes : kTextBytes;
  if (text.size() > bound) {
    return fmt::format("invalid value: a string of {} bytes, expected at most {} bytes", text.size(), bound);
  }
  // Only paths refuse NUL; other texts may hold it.
  if (path && text.find('\0') != std::string::npos) {
    return std::string("invalid value: a string holding a NUL character, expected a path");
  }
  return std::nullopt;
}

// Every text inside the value, at any depth. A text takes the rules of the key it stands under: its own
// member name inside a record (`config.csvPath` is a path, `config.title` a text), the argument's key
// inside a plain map or list.
std::optional<std::string> check_nested_text_bounds(std::string_view key, const json& value, bool by_member) {
  // An explicit stack instead of recursion, so deeply nested arguments cannot exhaust the call
  // stack. Items are visited in reverse, and the first failure found is answered.
  std::vector<std::pair<std::string_view, const json*>> pending{{key, &value}};
  while (!pending.empty()) {
    const auto [at_key, at] = pending.back();
    pending.pop_back();
    if (at->is_string()) {
      if (auto error = check_text_bound(at_key, at->get_ref<const std::string&>())) return error;
    } else if (at->is_object()) {
      for (auto it = at->begin(); it != at->end(); ++it) {
        // Inside a record each member takes its own name: under `config`, `csvPath` is bounded as
        // a path. Inside a plain map every text keeps the argument's key.
        pending.emplace_back(by_member ? std::string_view(it.key()) : at_key, &*it);
      }
    } else if (at->is_array()) {
      for (const json& item : *at) pending.emplace_back(at_key, &item);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_text_value(std::string_view key, const json& value) {
  // Non-strings pass untouched here, and only this top-level string is bounded, not texts nested
  // inside it.
  if (!value.is_string()) return std::nullopt;
  return check_text_bound(key, value.get_ref<const std::string&>());
}

std::expected<Args, std::string> take_arguments(const CommandSpec& spec, json args) {
  // An argument value that is no object (a list, null) is read as having no keys: each required
  // parameter then fails as missing, and Args receives an empty object.
  const bool is_object = args.is_object();
  // The argument object itself has each key once, as a record does: which of two values would be
  // meant cannot be known.
  if (is_object) {
    if (auto it = args.find(repeated_key_mark()); it != args.end() && it->is_string()) {
      // The repeated key is named twice, as the argument and as the field: {"path":1,"path":2}
      // gives "invalid args `path` for command `x`: duplicate field `path`".
      const std::string key = it->get<std::string>();
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", key, spec.name, key));
    }
  }
  // Keys that no parameter names are never checked and stay in the object handed to Args.
  for (const ParamSpec& param : spec.params) {
    const json* value = nullptr;
    if (is_object) {
      const auto it = args.find(param.key);
      if (it != args.end()) value = &*it;
    }
    std::optional<std::string> inner;
    if (value == nullptr) {
      if (!param.optional) inner = fmt::format("command {} missing required key {}", spec.name, param.key);
    } else if (!(param.optional && value->is_null())) {
      inner = check_kind(*value, param.kind, param.record, param.check);
      if (!inner) {
        const bool record = param.kind == ArgKind::Record || param.kind == ArgKind::RecordList;
        // Text bounds are checked only once the kind has passed, so a wrong type is reported
        // before an oversized text.
        inner = check_nested_text_bounds(param.key, *value, record);
      }
    }
    if (inner) {
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: {}", param.key, spec.name, *inner));
    }
  }
  return Args(is_object ? std::move(args) : json::object());
}

// The getters run after take_arguments, so the kinds are known to match.

std::string Args::text(const char* key) const { return object_.at(key).get<std::string>(); }
bool Args::boolean(const char* key) const { return object_.at(key).get<bool>(); }
std::int64_t Args::integer(const char* key) const { return object_.at(key).get<std::int64_t>(); }
std::uint64_t Args::unsigned_integer(const char* key) const { return object_.at(key).get<std::uint64_t>(); }
// Number accepts integers too, so this getter converts a JSON integer to double.
double Args::number(const char* key) const { return object_.at(key).get<double>(); }
std::vector<std::string> Args::text_list(const char* key) const {
  return object_.at(key).get<std::vector<std::string>>();
}
std::vector<std::int64_t> Args::integer_list(const char* key) const {
  return object_.at(key).get<std::vector<std::int64_t>>();
}
// The reference points into the Args object and lives only as long as it does. at() throws when
// the key is absent, so this suits required parameters only.
const json& Args::json(const char* key) const { return object_.at(key); }

// Missing and null are treated alike, so every opt_ getter answers none for both.
const json* Args::opt_json(const char* key) const {
  const auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> Args::opt_text(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<std::string>();
  return std::nullopt;
}
std::optional<bool> Args::opt_boolean(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<bool>();
  return std::nullopt;
}
std::optional<std::int64_t> Args::opt_integer(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<std::int64_t>();
  return std::nullopt;
}
std::optional<std::uint64_t> Args::opt_unsigned_integer(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<std::uint64_t>();
  return std::nullopt;
}
std::optional<double> Args::opt_number(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<double>();
  return std::nullopt;
}
std::optional<std::vector<std::string>> Args::opt_text_list(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<std::vector<std::string>>();
  return std::nullopt;
}
std::optional<std::vector<std::int64_t>> Args::opt_integer_list(const char* key) const {
  if (const auto* v = opt_json(key)) return v->get<std::vector<std::int64_t>>();
  return std::nullopt;
}

}  // namespace selvane::desktop
