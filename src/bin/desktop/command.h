#pragma once
// The shape every command body has. The command table (command_table.cpp) lists, for each of the
// 97 commands, its name, its page arguments with their kinds, and its body. Argument taking is done
// once, generically, before the body runs; a body reads its already-checked arguments by key.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.h"

namespace selvane::desktop {

struct AppState;  // the five shared state objects and the dialogs (app_state.h)

enum class ArgKind { Text, Boolean, U32, U64, I32, I64, Number, TextList, IntegerList, Object, Record };

struct ParamSpec {
  const char* key;
  ArgKind kind;
  bool optional = false;
};

// The arguments of one call after they passed the table's checks. Getters of required keys never
// fail; getters of optional keys answer none for a missing or null value.
class Args {
 public:
  explicit Args(nlohmann::json object) : object_(std::move(object)) {}

  std::string text(const char* key) const;
  bool boolean(const char* key) const;
  std::int64_t integer(const char* key) const;    // I32, I64, U32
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

 private:
  nlohmann::json object_;
};

// What a body can reach besides its arguments.
struct CommandContext {
  AppState& state;
  std::shared_ptr<shell::EventSink> events;  // never null (a sink that drops events in tests)
  std::string command;                       // the command's name
};

// A body answers its result as JSON (null for none) or its error text, unchanged.
using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandBody = CommandResult (*)(CommandContext&, const Args&);

struct CommandSpec {
  const char* name;
  std::vector<ParamSpec> params;
  CommandBody body;
};

}  // namespace selvane::desktop
