// Fuzz target: reading a call's JSON text (repeated keys marked) and taking a command's arguments
// from it, for parameters of every kind. The taking must answer an error text or arguments whose
// getters then read back without throwing. The same input is read as a whole call message too: an id
// it yields must be JSON by itself (the reply carries it as it stands), and the message's arguments
// go through the same taking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/call_json.h"
#include "desktop/command.h"

using namespace selvane::desktop;
using nlohmann::json;

namespace {

CommandResult unused_body(CommandContext&, const Args&) { return std::unexpected(std::string("unused")); }

std::optional<std::string> check_record(const json& value) {
  if (!value.is_object() && !value.is_array()) return std::string("invalid type, expected struct Fuzz");
  return std::nullopt;
}

const CommandSpec& spec() {
  static const CommandSpec s{
      "fuzz_command",
      {{"text", ArgKind::Text, true},
       {"swcPath", ArgKind::Text, true},
       {"flag", ArgKind::Boolean, true},
       {"u32", ArgKind::U32, true},
       {"u64", ArgKind::U64, true},
       {"i32", ArgKind::I32, true},
       {"i64", ArgKind::I64, true},
       {"number", ArgKind::Number, true},
       {"texts", ArgKind::TextList, true},
       {"integers", ArgKind::IntegerList, true},
       {"object", ArgKind::Object, true},
       {"record", ArgKind::Record, true, "Fuzz", &check_record},
       {"records", ArgKind::RecordList, true, "Fuzz", &check_record}},
      &unused_body};
  return s;
}

void take_and_read(json args) {
  auto taken = take_arguments(spec(), std::move(args));
  if (!taken) return;
  (void)taken->opt_text("text");
  (void)taken->opt_text("swcPath");
  (void)taken->opt_boolean("flag");
  (void)taken->opt_unsigned_integer("u32");
  (void)taken->opt_unsigned_integer("u64");
  (void)taken->opt_integer("i32");
  (void)taken->opt_integer("i64");
  (void)taken->opt_number("number");
  (void)taken->opt_text_list("texts");
  (void)taken->opt_integer_list("integers");
  (void)taken->opt_json("object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CallMessage call = read_call_message(text, 128);
  if (call.id) {
    // The reply is built around the id's text; it must stay one JSON value.
    if (!json::accept(*call.id)) std::abort();
    if (!call.fault) take_and_read(std::move(call.args));
  }
  bool too_deep = false;
  json args = parse_call_json(text, 128, too_deep);
  if (args.is_discarded() || too_deep) return 0;
  take_and_read(std::move(args));
  return 0;
}
