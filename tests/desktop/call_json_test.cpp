#include "desktop/call_json.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace selvane::desktop {
namespace {

using nlohmann::json;

// A message read: the id as sent, the command, or the fault that its id (or, without one, the closing
// of the channel) answers.
TEST(CallJson, MessagesAreReadWithTheirIdAsSent) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> fault;
  };
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_log_level","args":{}})", "1", "get_log_level", std::nullopt},
      // Beyond any integer type: the reply carries it as sent, not as the nearest double.
      {R"({"id":100000000000000000000000000000,"cmd":"get_log_level"})", "100000000000000000000000000000",
       "get_log_level", std::nullopt},
      {R"( { "cmd" : "x_command_", "\u0069d" : "seven" } )", R"("seven")", "x_command_", std::nullopt},
      // Repeated members of the message itself: which one is meant cannot be known.
      {R"({"id":1,"cmd":"export_to_csv","cmd":"get_log_level"})", "1", "",
       "Malformed call: duplicate field `cmd`"},
      {R"({"id":2,"id":3,"cmd":"get_log_level"})", "2", "", "Malformed call: duplicate field `id`"},
      {R"({"id":4,"cmd":"get_log_level","args":{},"args":{"a":1}})", "4", "",
       "Malformed call: duplicate field `args`"},
      // Not JSON: the fault is answered to the id when the id stands before it or after it.
      {R"({"id":5,"cmd":"set_log_level","args":{"level":NaN}})", "5", "",
       "Malformed call: parse error at line 1, column 47: syntax error while parsing value - invalid literal; "
       "last read: '\"level\":N'"},
      {R"({"cmd":"set_log_level","args":{"level":Infinity},"id":6})", "6", "",
       "Malformed call: parse error at line 1, column 40: syntax error while parsing value - invalid literal; "
       "last read: '\"level\":I'"},
      {R"({"id":7,"cmd":"set_log_level","args":{"level":1e309}})", "7", "",
       "Malformed call: number overflow parsing '1e309'"},
      {R"({"id":8,"cmd":"set_log_level","args":{"level":"\ud800"}})", "8", "",
       "Malformed call: parse error at line 1, column 54: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {R"({"id":9,"cmd":"echo")", "9", "",
       "Malformed call: parse error at line 1, column 21: syntax error while parsing object - unexpected end "
       "of input; expected '}'"},
      // An id that is itself not JSON, or that no text shows: nothing to answer to.
      {R"({"id":NaN,"cmd":"echo"})", std::nullopt, "",
       "Malformed call: parse error at line 1, column 7: syntax error while parsing value - invalid literal; "
       "last read: '\"id\":N'"},
      {"not json", std::nullopt, "",
       "Malformed call: parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       "last read: 'no'"},
      {"", std::nullopt, "",
       "Malformed call: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {R"({"id":)" + deep + R"(,"cmd":"echo"})", std::nullopt, "",
       "Malformed call: nested more than 128 levels deep"},
      {R"({"id":1,"cmd":"echo","args":)" + deep + "}", "1", "", "Malformed call: nested more than 128 levels deep"},
      {R"({"id":1,"cmd":12})", "1", "", "Malformed call: \"cmd\" must be a command name"},
      // JSON that is no call: nothing waits for an answer.
      {"[1,2,3]", std::nullopt, "", std::nullopt},
      {R"({"cmd":"echo"})", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const CallMessage call = read_call_message(c.text, 128);
    const std::string shown = c.text.substr(0, 80);
    EXPECT_EQ(call.id, c.id) << shown;
    EXPECT_EQ(call.name, c.name) << shown;
    EXPECT_EQ(call.fault, c.fault) << shown;
  }
  // Arguments reach the command with their own repeats marked, for it to refuse.
  const CallMessage call = read_call_message(R"({"id":1,"cmd":"c","args":{"a":1,"a":2}})", 128);
  EXPECT_FALSE(call.fault);
  EXPECT_EQ(repeated_key(call.args), "a");
  EXPECT_EQ(read_call_message(R"({"id":1,"cmd":"c","args":null})", 128).args, json::object());
}

// The reader's words quote what it last read, and a refusal names a repeated key: a long text is cut,
// so a refusal stays small.
TEST(CallJson, AFaultQuotingALongTextIsCut) {
  const std::string text = R"({"id":1,"cmd":"c","args":{"a":")" + std::string(1 << 20, 'x') + R"(\ud800"}})";
  const CallMessage call = read_call_message(text, 128);
  ASSERT_TRUE(call.fault);
  EXPECT_LT(call.fault->size(), 400u);
  EXPECT_TRUE(call.fault->ends_with("...")) << *call.fault;

  const std::string key(1 << 20, 'k');
  const CallMessage repeated = read_call_message(R"({"id":1,")" + key + R"(":1,")" + key + R"(":2})", 128);
  EXPECT_EQ(repeated.fault, "Malformed call: duplicate field `" + std::string(256, 'k') + "...`");
}

}  // namespace
}  // namespace selvane::desktop
