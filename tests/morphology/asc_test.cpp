/*
 * Checks that parse_asc_point turns one ASC point line into a sample with the given id and type,
 * taking its parent from the stack, and refuses lines that are not point lines.
 */
#include "morphology/asc.h"

#include <gtest/gtest.h>

namespace selvane::morphology {
namespace {

TEST(ParseAscPoint, PointLines) {
  struct Case {
    const char* line;
    std::int32_t id;
    std::vector<std::int32_t> stack;
    // The fourth value is halved into the radius ("4" gives 2, "-4" gives -2); the parent is the
    // stack's last entry, so {-1, 1} yields 1, except for id 1 or an empty stack, which give -1.
    std::optional<std::array<double, 5>> expected;  // x, y, z, radius, parent
  } cases[] = {
      {"(1.5, -2, 3e1, 4)", 2, {-1, 1}, std::array<double, 5>{1.5, -2, 30, 2, 1}},
      {"((1 2 3 4))", 3, {-1, 1, 2}, std::array<double, 5>{1, 2, 3, 2, 2}},
      {"(1 2 3 4 5 6)", 4, {-1}, std::array<double, 5>{1, 2, 3, 2, -1}},
      {"(1 2 3 -4)", 1, {-1, 7}, std::array<double, 5>{1, 2, 3, -2, -1}},  // number 1: parent -1
      {"(1 2 3 4)", 5, {}, std::array<double, 5>{1, 2, 3, 2, -1}},         // empty stack: -1
      {"(1 2 3 4)  ; comment", 2, {-1}, std::nullopt},                     // ')' is no longer last
      {"(Color Red)", 2, {-1}, std::nullopt},
      {"(1 2 3)", 2, {-1}, std::nullopt},
      {"(a 2 3 4)", 2, {-1}, std::nullopt},
  };
  // Refused lines pass once both sides agree there is no sample; continue then skips the field
  // checks.
  for (const auto& c : cases) {
    auto s = parse_asc_point(c.line, c.id, 3, c.stack);
    ASSERT_EQ(s.has_value(), c.expected.has_value()) << c.line;
    if (!s) continue;
    EXPECT_EQ(s->id, c.id);
    EXPECT_EQ(s->type, 3);
    EXPECT_EQ(s->x, (*c.expected)[0]) << c.line;
    EXPECT_EQ(s->y, (*c.expected)[1]) << c.line;
    EXPECT_EQ(s->z, (*c.expected)[2]) << c.line;
    EXPECT_EQ(s->radius, (*c.expected)[3]) << c.line;
    EXPECT_EQ(s->parent, (*c.expected)[4]) << c.line;
  }
}

}  // namespace
}  // namespace selvane::morphology
