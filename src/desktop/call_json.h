#pragma once
// Reading the JSON text of a call (the page's messages, selvane-invoke's argument). nlohmann's reader
// keeps the last value of a key that an object repeats; a record must not repeat one, so every object
// that did is marked here, and argument taking refuses a record that carries the mark.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace selvane::desktop {

// The text as JSON (discarded when it is not JSON). An object that repeats a key gets one more
// member, named by repeated_key_mark(), holding the first key it repeated. Values nested more than
// `max_depth` levels deep are dropped and `too_deep` is set.
nlohmann::json parse_call_json(std::string_view text, int max_depth, bool& too_deep);

// The mark's name: it begins with a NUL character, which no argument key of a command has.
const std::string& repeated_key_mark();

// The first key that an object in `value` (at any depth) repeated, none when no object did.
std::optional<std::string> repeated_key(const nlohmann::json& value);

}  // namespace selvane::desktop
