#pragma once
// Reading the JSON text of a call (the page's messages, selvane-invoke's argument). nlohmann's reader
// keeps the last value of a key that an object repeats; a record must not repeat one, so every object
// that did is marked here, and argument taking refuses a record that carries the mark.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace selvane::desktop {

// The text read as JSON.
struct CallJson {
  nlohmann::json value;  // discarded when the text is not JSON
  std::string fault;     // then the reader's words for why ("syntax error while parsing value - ...")
  bool too_deep = false;  // values nested more than the limit were dropped
};

// The text as JSON. An object that repeats a key gets one more member, named by repeated_key_mark(),
// holding the first key it repeated (cut to 256 bytes and "..." when longer). Values nested more than `max_depth` levels deep are dropped and
// `too_deep` is set. NaN, infinities, numbers beyond the double range and unpaired surrogates are
// not JSON.
CallJson read_call_json(std::string_view text, int max_depth);

// The same, answering only the value.
nlohmann::json parse_call_json(std::string_view text, int max_depth, bool& too_deep);

// The mark's name: it begins with a NUL character, which no argument key of a command has.
const std::string& repeated_key_mark();

// The first key that an object in `value` (at any depth) repeated, none when no object did.
std::optional<std::string> repeated_key(const nlohmann::json& value);

// One message of the page's channel, {"id":…,"cmd":"name","args":{…}}, read.
struct CallMessage {
  // The id's JSON text exactly as sent, for the reply to carry (an id of 10^29 stays that, rather
  // than the double nearest to it). None when the message has no id, or none that can be read: a
  // text that is not JSON has one when its "id" member stands before the fault, itself JSON.
  std::optional<std::string> id;
  std::string name;        // the command's name
  nlohmann::json args;     // the argument object; an empty object when "args" is missing or null
  // Why the call cannot run, to be answered to its id: "Malformed call: " and the fault.
  std::optional<std::string> fault;
};

// Reads a message. A text that is not JSON, or nests more than `max_depth` levels, or whose object
// repeats "id", "cmd" or "args", or whose "cmd" is no text, has a fault; a repeated id is answered to
// the first. A fault without an id can be answered to no call: the caller can only be told by closing
// the channel. JSON that is no object with an id is no call and has neither.
CallMessage read_call_message(std::string_view text, int max_depth);

}  // namespace selvane::desktop
