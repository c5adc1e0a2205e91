/*
 * Tests population_summary, which reduces a list of feature records to per-feature means and
 * population standard deviations. It also tests compare_populations, which summarizes two lists
 * and derives per-feature effect sizes, the distance between the two mean vectors, and the ten
 * features with the largest absolute effect. Rows are built with features_from over arrays filled
 * mostly with one value, so changing a single position isolates one feature.
 */
#include "population/summary.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "feature_rows.h"

namespace selvane::population {
namespace {

using testing::features_from;
using testing::Values;

Values filled(double value) {
  Values v;
  v.fill(value);
  return v;
}

TEST(PopulationSummary, MeansAndPopulationDeviations) {
  Values a = filled(2);
  a[5] = 1;
  Values b = filled(2);
  b[5] = 3;
  const PopulationSummary s = population_summary({features_from(a), features_from(b)}, "Group A");
  EXPECT_EQ(s.name, "Group A");
  EXPECT_EQ(s.n_samples, 2u);
  ASSERT_EQ(s.mean_features.size(), 31u);
  EXPECT_EQ(s.mean_features[5], 2);
  // For the values 1 and 3 the mean is 2. Dividing by n gives a deviation of 1, whereas dividing
  // by n - 1 would give sqrt(2).
  EXPECT_EQ(s.std_features[5], 1);
  EXPECT_EQ(s.std_features[0], 0);
  EXPECT_EQ(s.feature_names, analysis::feature_names());

  // One sample: its own values, no spread. Each term is divided before it is added: three values of
  // 0.1 give 0.1 / 3 added three times, not 0.3 / 3.
  Values c = filled(7);
  c[6] = 0.1;
  const PopulationSummary one = population_summary({features_from(c)}, "");
  EXPECT_EQ(one.mean_features[6], 0.1);
  EXPECT_EQ(one.std_features[6], 0);
  const PopulationSummary three =
      population_summary({features_from(c), features_from(c), features_from(c)}, "");
  EXPECT_EQ(three.mean_features[6], 0.1 / 3 + 0.1 / 3 + 0.1 / 3);
}

TEST(ComparePopulations, EffectSizesAndTheirSign) {
  // Entry 9: population 1 holds 7 and 13 (mean 10, deviation 3), population 2 holds 1 and 9 (mean 5,
  // deviation 4): pooled sqrt(12.5), effect about 1.4142.
  Values a = filled(1), b = filled(1), c = filled(1), d = filled(1);
  a[9] = 7;
  b[9] = 13;
  c[9] = 1;
  d[9] = 9;
  const std::vector<analysis::MorphologyFeatures> p1{features_from(a), features_from(b)};
  const std::vector<analysis::MorphologyFeatures> p2{features_from(c), features_from(d)};
  const PopulationComparison forward = compare_populations(p1, "one", p2, "two");
  EXPECT_NEAR(forward.effect_sizes[9], 5 / std::sqrt(12.5), 1e-15);
  EXPECT_NEAR(forward.effect_sizes[9], 1.4142, 1e-4);
  // Only entry 9 differs between the means, by 10 - 5, so the Euclidean distance between the mean
  // vectors is 5.
  EXPECT_EQ(forward.centroid_distance, 5);
  ASSERT_EQ(forward.top_discriminating_features.size(), 10u);
  // Entry 9 is max_euclidean_distance in vector order, and it holds the only nonzero effect, so it
  // ranks first.
  EXPECT_EQ(forward.top_discriminating_features[0].first, "max_euclidean_distance");
  EXPECT_EQ(forward.population1.name, "one");
  EXPECT_EQ(forward.population2.mean_features[9], 5);

  const PopulationComparison backward = compare_populations(p2, "two", p1, "one");
  // Swapping the populations flips the sign of each effect. The distance and the top list, which
  // is ranked and reported by absolute value, stay the same.
  EXPECT_EQ(backward.effect_sizes[9], -forward.effect_sizes[9]);
  EXPECT_EQ(backward.centroid_distance, forward.centroid_distance);
  EXPECT_EQ(backward.top_discriminating_features, forward.top_discriminating_features);
  EXPECT_EQ(backward.population1.name, "two");
}

TEST(ComparePopulations, OneSampleEachGivesZeroEffectsInVectorOrder) {
  Values a = filled(0), b = filled(0);
  a[5] = 3;
  b[5] = 7;
  b[30] = 3;
  const PopulationComparison c = compare_populations({features_from(a)}, "a", {features_from(b)}, "b");
  // With one sample per side both deviations are 0, and every effect is pinned at 0 rather than
  // the result of dividing by zero.
  for (double e : c.effect_sizes) EXPECT_EQ(e, 0);
  // Entry 5 differs by 7 - 3 = 4 and entry 30 by 3, so the distance is sqrt(16 + 9) = 5.
  EXPECT_EQ(c.centroid_distance, 5);
  const std::vector<std::string> names = analysis::feature_names();
  ASSERT_EQ(c.top_discriminating_features.size(), 10u);
  // All effects tie at 0, so the top ten are the first ten features in vector order: ties keep
  // their original order.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(c.top_discriminating_features[i].first, names[i]);
    EXPECT_EQ(c.top_discriminating_features[i].second, 0);
  }
}

TEST(ComparePopulations, TopListInTotalOrderWithNaNFirst) {
  Values a = filled(1), b = filled(1), c = filled(1), d = filled(1);
  a[14] = std::numeric_limits<double>::quiet_NaN();  // NaN mean, NaN effect
  a[20] = 1, b[20] = 3, c[20] = 11, d[20] = 13;         // effect -10
  a[24] = 1, b[24] = 3, c[24] = 0, d[24] = 2;           // effect 1
  a[25] = 0, b[25] = 2, c[25] = 1, d[25] = 3;           // effect -1, after entry 24 (stable)
  const PopulationComparison r = compare_populations({features_from(a), features_from(b)}, "x",
                                                     {features_from(c), features_from(d)}, "y");
  const auto& top = r.top_discriminating_features;
  // NaN ranks ahead of every number. Then come the absolute effects in descending order, 10, 1 and
  // 1, and then the zero effects from n_vertices on, in vector order.
  EXPECT_EQ(top[0].first, "avg_bifurcation_angle");
  EXPECT_TRUE(std::isnan(top[0].second));
  EXPECT_EQ(top[1], (std::pair<std::string, double>{"sholl_critical_radius", 10}));
  EXPECT_EQ(top[2], (std::pair<std::string, double>{"persistence_total", 1}));
  EXPECT_EQ(top[3], (std::pair<std::string, double>{"persistence_max", 1}));
  EXPECT_EQ(top[4], (std::pair<std::string, double>{"n_vertices", 0}));
  EXPECT_TRUE(std::isnan(r.effect_sizes[14]));
  EXPECT_EQ(r.effect_sizes[20], -10);
}

}  // namespace
}  // namespace selvane::population
