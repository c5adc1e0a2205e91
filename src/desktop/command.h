#pragma once
// The shape every command body has. The command table (command_table.cpp) lists, for each of the
// 97 commands, its name, its page arguments with their kinds, and its body. Argument taking is done
// once, generically, before the body runs; a body reads its already-checked arguments by key.
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/channel.h"
#include "desktop/json_writer.h"
#include "desktop/state/cancellation_state.h"

namespace selvane::desktop {

struct AppState;  // the five shared state objects and the dialogs (app_state.h)

enum class ArgKind {
  Text,
  Boolean,
  U32,
  U64,
  I32,
  I64,
  Number,
  TextList,
  IntegerList,
  Object,
  Record,
  RecordList
};

// Checks a record argument (a JSON object, or an array in field order) before the body runs; answers
// the inner error text ("missing field `sourcePath`", "invalid type: ..., expected ...") or none.
using RecordCheck = std::optional<std::string> (*)(const nlohmann::json&);

struct ParamSpec {
  const char* key;
  ArgKind kind;
  bool optional = false;
  const char* record = nullptr;  // Record and RecordList: the record's name ("MergeRequest")
  RecordCheck check = nullptr;   // Record and RecordList: the owner's check of one record
};

// How the JSON reader names a value found: "integer `5`", "floating point `2.5`", "string \"x\"",
// "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// The reader's text for a value of the wrong type: "invalid type: {found}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

// The same text as the failure of a record reader.
inline std::unexpected<std::string> invalid_type(const nlohmann::json& value, std::string_view expected) {
  return std::unexpected(invalid_type_text(value, expected));
}

// Checks one value against a kind; answers the inner error text ("invalid type: {}, expected {}" or
// "invalid value: {}, expected {}") or none. Record kinds also run `record_check` when given.
std::optional<std::string> check_kind(const nlohmann::json& value, ArgKind kind, const char* record = nullptr,
                                      RecordCheck record_check = nullptr);

// Checks a text by the key it stands under: a path or file name ("swcPath", "csvPath", "directories",
// "newBaseDirectory") holds at most 4096 bytes and no NUL, image data and preset content at most
// 512 MiB, every other text at most 1 MiB. Answers the inner error text or none; a value that is no
// text passes. Record readers call it for the texts of a record given as a list in field order, whose
// keys argument taking cannot see.
std::optional<std::string> check_text_value(std::string_view key, const nlohmann::json& value);

// The arguments of one call after they passed the table's checks. Getters of required keys never
// fail; getters of optional keys answer none for a missing or null value.
class Args {
 public:
  explicit Args(nlohmann::json object) : object_(std::move(object)) {}

  std::string text(const char* key) const;
  bool boolean(const char* key) const;
  std::int64_t integer(const char* key) const;  // I32, I64, U32
  std::uint64_t unsigned_integer(const char* key) const;
  double number(const char* key) const;
  std::vector<std::string> text_list(const char* key) const;
  std::vector<std::int64_t> integer_list(const char* key) const;
  const nlohmann::json& json(const char* key) const;  // Object and Record kinds

  std::optional<std::string> opt_text(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  std::optional<std::int64_t> opt_integer(const char* key) const;
  std::optional<std::uint64_t> opt_unsigned_integer(const char* key) const;
  std::optional<double> opt_number(const char* key) const;
  std::optional<std::vector<std::string>> opt_text_list(const char* key) const;
  const nlohmann::json* opt_json(const char* key) const;
  std::optional<std::vector<std::int64_t>> opt_integer_list(const char* key) const;

 private:
  nlohmann::json object_;
};

// What a body can reach besides its arguments.
struct CommandContext {
  AppState& state;
  std::shared_ptr<desktop::EventSink> events;  // never null (a sink that drops events in tests)
  std::string command;                       // the command's name
  // Taken when the call was handed over: long operations test it, never the shared state, so a
  // Stop reaches the calls handed over before it, and no call started later clears it.
  CancellationToken cancellation;
};

// A body's successful answer: JSON (null for none), or JSON text the body wrote itself with a
// JsonWriter (json_writer.h), which is sent as it is. Large answers (whole trees, point lists) are
// written, since building them as JSON first costs several times their text. Everything that
// converts to JSON converts to an answer; the JSON keeps the order in which its keys were written,
// and a plain nlohmann::json converts as well.
class Answer {
 public:
  Answer() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, Answer> &&
             std::is_constructible_v<nlohmann::ordered_json, T&&>)
  Answer(T&& value) : value_(std::in_place_index<0>, std::forward<T>(value)) {}

  // Text that is already the answer's JSON, as a JsonWriter writes it.
  static Answer written(std::string json_text) {
    Answer answer;
    answer.value_.emplace<1>(std::move(json_text));
    return answer;
  }

  // The JSON text the page receives: a JSON value is written as the writer would write it
  // (invalid UTF-8 in texts from users' files replaced), written text is passed on unchanged.
  std::string take_text() &&;

 private:
  std::variant<nlohmann::ordered_json, std::string> value_;
};

// A body answers its result or its error text, unchanged.
using CommandResult = std::expected<Answer, std::string>;
using CommandBody = CommandResult (*)(CommandContext&, const Args&);

// A body's successful answer. A record converts through the to_json beside it, which writes the
// keys in the page's order.
inline CommandResult answer(nlohmann::ordered_json value) { return value; }

// The text of a JsonWriter as the answer.
inline CommandResult written_answer(JsonWriter&& writer) { return Answer::written(std::move(writer).take()); }

struct CommandSpec {
  const char* name;
  std::vector<ParamSpec> params;
  CommandBody body;
  // The body takes no lock, touches no file and never waits: the dispatcher runs it on the thread
  // that hands over the call, so it answers however busy the command pool is.
  bool answers_at_once = false;
};

// Takes the command's page arguments in the table's order. The first missing or malformed one
// answers "invalid args `{key}` for command `{name}`: {inner}"; keys the command does not name are
// ignored; an optional argument that is missing or null is absent. An argument object that repeats a
// key (marked by parse_call_json) is refused before any argument: "duplicate field `{key}`". Every
// text, also inside records, maps and lists, is checked by check_text_value under its key.
std::expected<Args, std::string> take_arguments(const CommandSpec& spec, nlohmann::json args);

}  // namespace selvane::desktop
