/*
 * Tests parse_feature_selection, which maps a group name to the feature indices and names it
 * covers, and features_to_vector, which flattens a MorphologyFeatures record back into a 31-entry
 * vector of doubles.
 */
#include "population/feature_vector.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "feature_rows.h"

namespace selvane::population {
namespace {

// The range includes both ends: range(19, 22) gives 19, 20, 21 and 22.
std::vector<std::size_t> range(std::size_t first, std::size_t last) {
  std::vector<std::size_t> out;
  for (std::size_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(ParseFeatureSelection, GroupsMatchInFullInAnyCase) {
  const std::vector<std::string> names = analysis::feature_names();
  struct Case {
    const char* text;
    std::vector<std::size_t> indices;
  };
  const Case cases[] = {
      {"sholl", range(19, 22)},         {"Sholl", range(19, 22)},       {"SHOLL", range(19, 22)},
      {"persistence", range(23, 26)},   {"MORPHOLOGICAL", range(0, 13)}, {"morphological", range(0, 13)},
      {"Quadric", range(27, 30)},
  };
  for (const Case& c : cases) {
    const FeatureSelection s = parse_feature_selection(c.text);
    ASSERT_TRUE(s.indices && s.names) << c.text;
    EXPECT_EQ(*s.indices, c.indices) << c.text;
    std::vector<std::string> expected_names;
    for (std::size_t i : c.indices) expected_names.push_back(names[i]);
    EXPECT_EQ(*s.names, expected_names) << c.text;
    // A group selection carries no weights.
    EXPECT_FALSE(s.weights) << c.text;
  }
  // The names follow analysis::feature_names in index order, so the quadric group lists node
  // before edge and trace before eigenvalue.
  EXPECT_EQ(*parse_feature_selection("quadric").names,
            (std::vector<std::string>{"node_quadric_trace", "edge_quadric_trace", "node_quadric_max_eigenvalue",
                                      "edge_quadric_max_eigenvalue"}));
}

TEST(ParseFeatureSelection, EveryOtherTextSelectsNothing) {
  // Only an exact group name matches. "all", an empty text, a prefix, surrounding whitespace and a
  // plural each give an empty selection.
  for (const char* text : {"all", "", "morpho", " sholl", "sholl ", "sholl\n", "quadrics", "S\xC4\xA7oll"}) {
    EXPECT_EQ(parse_feature_selection(text), FeatureSelection{}) << text;
  }
}

TEST(FeaturesToVector, CopiesTheFieldsInOrder) {
  testing::Values values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) + 0.25;
  // Count positions get whole numbers, so the truncating cast in features_from keeps them exact
  // and the equality loop below still holds. The other positions keep a .25 fraction.
  for (std::size_t i : {0, 1, 2, 3, 4, 12, 19, 23}) values[i] = static_cast<double>(i + 3);  // counts
  // NaN never compares equal, so index 7 is checked with isnan and skipped in the loop. Minus
  // infinity does compare equal and goes through the loop.
  values[7] = std::numeric_limits<double>::quiet_NaN();
  values[8] = -std::numeric_limits<double>::infinity();
  const std::vector<double> v = features_to_vector(testing::features_from(values));
  ASSERT_EQ(v.size(), 31u);
  EXPECT_EQ(v[0], 3.0);
  EXPECT_TRUE(std::isnan(v[7]));
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i != 7) {
      EXPECT_EQ(v[i], values[i]) << i;
    }
  }

  analysis::MorphologyFeatures large;
  // 2^53 + 1 is the first integer a double cannot hold. The test pins that it rounds to 2^53 =
  // 9007199254740992.
  large.n_edges = (std::uint64_t{1} << 53) + 1;
  EXPECT_EQ(features_to_vector(large)[1], 9007199254740992.0);
}

}  // namespace
}  // namespace selvane::population
