/*
 * Checks that format_number writes the shortest decimal that reads back to the same double, never
 * in exponent form, and that format_fixed rounds to a given count of decimals. Both functions
 * spell NaN and infinities as NaN, inf and -inf.
 */
#include "util/number_format.h"

#include <limits>

#include <gtest/gtest.h>

namespace selvane::util {
namespace {

TEST(FormatNumber, ShortestRoundTripWithoutExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {-3.0, "-3"},
      {2e-10, "0.0000000002"},
      {1e-10, "0.0000000001"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    // Streaming the value labels any failing case.
    EXPECT_EQ(format_number(c.value), c.text) << c.value;
  }
  // The smallest subnormal still has no exponent form.
  EXPECT_EQ(format_number(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(FormatNumber, ReadsBackToTheSameDouble) {
  // These values have no short exact decimal or sit near the ends of the range, so both the round
  // trip and the missing 'e' are exercised.
  for (double v : {1.0 / 3.0, 2.0 / 7.0, 6.02214076e23, 1.602176634e-19, 1e300, -7.5e-300}) {
    EXPECT_EQ(std::stod(format_number(v)), v);
    EXPECT_EQ(format_number(v).find('e'), std::string::npos);
  }
}

TEST(FormatFixed, ExactDecimals) {
  EXPECT_EQ(format_fixed(1.0, 6), "1.000000");
  EXPECT_EQ(format_fixed(-0.5, 6), "-0.500000");
  EXPECT_EQ(format_fixed(2.0 / 3.0, 4), "0.6667");
  EXPECT_EQ(format_fixed(1e20, 2), "100000000000000000000.00");
  // Zero decimals drops the point, so 3.7 rounds to 4.
  EXPECT_EQ(format_fixed(3.7, 0), "4");
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::quiet_NaN(), 6), "NaN");
  EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 6), "-inf");
}

}  // namespace
}  // namespace selvane::util
