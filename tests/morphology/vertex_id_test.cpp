/*
 * Tests how vertex ids convert between forms. SWC integers are sign-extended into the unsigned
 * 128-bit VertexId. Ids print as plain decimal and parse back unchanged. The parser takes an
 * optional single plus sign, then at most 39 decimal digits whose value fits.
 */
#include "morphology/vertex_id.h"

#include <gtest/gtest.h>

namespace selvane::morphology {
namespace {

TEST(VertexId, SwcIdsAreSignExtended) {
  EXPECT_EQ(vertex_id_from_swc(7), VertexId{7});
  // Sign extension makes -2 the all-ones value minus one, one below the maximum printed in
  // TextRoundTrip.
  EXPECT_EQ(vertex_id_to_string(vertex_id_from_swc(-2)), "340282366920938463463374607431768211454");
  EXPECT_EQ(vertex_id_from_swc(-1), ~VertexId{0});
}

TEST(VertexId, TextRoundTrip) {
  const VertexId max = ~VertexId{0};
  EXPECT_EQ(vertex_id_to_string(0), "0");
  EXPECT_EQ(vertex_id_to_string(max), "340282366920938463463374607431768211455");
  // max - 1 and max exercise the top of the range, where any carry or overflow in printing or
  // parsing would show.
  for (VertexId id : {VertexId{0}, VertexId{1}, VertexId{1234567890123}, max - 1, max}) {
    EXPECT_EQ(parse_vertex_id(vertex_id_to_string(id)), id);
  }
}

TEST(VertexId, ReadingRules) {
  struct Case {
    const char* text;
    std::optional<VertexId> id;
  } cases[] = {
      {"42", VertexId{42}},
      {"+42", VertexId{42}},
      {"007", VertexId{7}},
      {"000000000000000000000000000000000000001", VertexId{1}},    // 39 digits
      {"0000000000000000000000000000000000000001", std::nullopt},  // 40 digits
      {"340282366920938463463374607431768211455", ~VertexId{0}},
      {"340282366920938463463374607431768211456", std::nullopt},  // 2^128
      {"999999999999999999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
  };
  // Leading zeros count toward the 39-digit limit: "0…01" with 40 digits is rejected although its
  // value is 1.
  for (const auto& c : cases) EXPECT_EQ(parse_vertex_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace selvane::morphology
