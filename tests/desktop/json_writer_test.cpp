/*
 * Checks that JsonWriter, which builds JSON text through a series of calls, produces the same
 * bytes as the dispatcher's Answer produces from an nlohmann value, so a command can answer either
 * way. Each case writes a value both ways and compares the texts: numbers, strings with unusual or
 * broken bytes, nested containers, optionals and embedded json values.
 */
#include "desktop/json_writer.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/command.h"

namespace selvane::desktop {
namespace {

using nlohmann::ordered_json;

// Non-finite doubles are included because JSON has no form for them, so the writer must fall back
// exactly as nlohmann's dump does.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text the dispatcher sends for a JSON answer.
std::string sent(ordered_json value) { return Answer(std::move(value)).take_text(); }

// Writes one value through a fresh writer, with no enclosing container, and returns its text.
template <class T>
std::string written(const T& value) {
  JsonWriter w;
  w.value(value);
  return w.text();
}

TEST(JsonWriter, NumbersAsNlohmannWritesThem) {
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -2.5,
                            0.1,
                            1.0 / 3,
                            1e300,
                            -1e-300,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            1e15,
                            1e16,
                            123456789012345680000.0,
                            0.0001,
                            0.00001,
                            303.16,
                            6.803845342157623,
                            kNaN,
                            -kNaN,
                            kInf,
                            -kInf};
  // SCOPED_TRACE names the double in any failure; the list covers signed zero, the smallest
  // subnormal, the largest and smallest normal doubles and neighbouring powers of ten.
  for (const double d : doubles) {
    SCOPED_TRACE(d);
    EXPECT_EQ(written(d), sent(d));
  }
  for (const std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
                               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(written(i), sent(i));
  }
  for (const std::uint64_t u : {std::uint64_t{0}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(written(u), sent(u));
  }
  // size_t and plain int take the integer path, so no decimal point appears.
  EXPECT_EQ(written(static_cast<std::size_t>(12)), "12");
  EXPECT_EQ(written(-3), "-3");
}

TEST(JsonWriter, StringsEscapedAsNlohmannEscapesThem) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  // Besides valid text, the list holds broken UTF-8 of several kinds: stray continuation bytes,
  // sequences cut short at the end or in the middle, overlong forms, surrogate halves and code
  // points past the Unicode range. The writer must treat each one exactly as the answer path does.
  const std::string texts[] = {
      "",
      "plain id 12345",
      "quote \" and backslash \\ and slash /",
      all_controls,
      std::string("nul \0 inside", 12),
      "del \x7f stays",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x90\x81",  // 2-, 3- and 4-byte UTF-8
      "lone continuation \x80 byte",
      "cut off at the end \xe6\x97",
      "cut off \xe6\x97 in the middle",
      "overlong \xc0\xaf slash",
      "surrogate \xed\xa0\x80 half",
      "above the range \xf4\x90\x80\x80",
      "\xff\xfe",
      "\"\xc3\xa9\n\xff\\",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(written(text), sent(text));
    // The string_view overload must escape identically to the std::string one.
    EXPECT_EQ(written(std::string_view(text)), sent(text));
  }
  EXPECT_EQ(written("literal"), "\"literal\"");  // not taken for a boolean
}

TEST(JsonWriter, NestedValuesKeysAndOptionals) {
  // An empty optional must write null, and a present one its value, even a non-finite double.
  const std::optional<double> absent;
  const std::optional<double> non_finite = kInf;
  const std::optional<std::string> name = "a\tb";
  const std::optional<std::uint64_t> count = 3;
  ordered_json embedded = {{"k", {1, 2.5, nullptr}}, {"s", "x\xff"}};

  JsonWriter w;
  w.begin_object();
  w.field("absent", absent);
  w.field("nonFinite", non_finite);
  w.field("name", name);
  w.field("count", count);
  w.field("flag", false);
  w.field("none", nullptr);
  w.key("list");
  // Empty containers next to other values inside an array check where the writer puts commas.
  w.begin_array();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.end_object();
  w.value(true);
  w.value(embedded);
  w.end_array();
  w.field("key \"quoted\"", 1);
  w.field("embedded", embedded);
  w.end_object();

  // The expectation is an ordered_json so its keys keep the order in which the writer wrote them.
  ordered_json expected = ordered_json::object();
  expected["absent"] = nullptr;
  expected["nonFinite"] = kInf;
  expected["name"] = *name;
  expected["count"] = *count;
  expected["flag"] = false;
  expected["none"] = nullptr;
  expected["list"] = ordered_json::array({ordered_json::array(), ordered_json::object(), true, embedded});
  expected["key \"quoted\""] = 1;
  expected["embedded"] = embedded;
  EXPECT_EQ(w.text(), sent(expected));
}

// A body's written text reaches the page unchanged; everything else is dumped.
TEST(JsonWriter, AnswerTexts) {
  JsonWriter w;
  w.begin_array();
  w.value(1.0);
  w.end_array();
  CommandResult result = written_answer(std::move(w));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(std::move(*result).take_text(), "[1.0]");
  EXPECT_EQ(Answer().take_text(), "null");
  // A plain json object sorts its keys, so the dumped text puts a before b.
  EXPECT_EQ(Answer(nlohmann::json{{"b", 1}, {"a", 2}}).take_text(), R"({"a":2,"b":1})");
  EXPECT_EQ(Answer(std::string("x\xff")).take_text(), "\"x\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace selvane::desktop
