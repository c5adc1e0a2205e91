/*
 * Checks the population dissimilarity code from the outside: metric names parse into
 * DistanceMetric values and print back in canonical form, feature_distance gives hand-worked
 * values for each metric and its guard cases, and dissimilarity_matrix builds a symmetric matrix
 * from feature rows. Parsing accepts any letter case, with or without underscores. The matrix
 * tests trace min-max normalisation, the 0.5 given to entries whose span is within 1e-10, NaN
 * handling, selection of features by group or by index, and per-index weights. Rows come from the
 * features_from and uniform_features helpers, so each expected value follows from the few entries
 * a test changes.
 */
#include "population/dissimilarity.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "feature_rows.h"

namespace selvane::population {
namespace {

using testing::features_from;
using testing::uniform_features;
using testing::Values;
// Used as a missing feature value in the guard and normalisation tests.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ParseDistanceMetric, AcceptedTextsAndErrors) {
  struct Case {
    const char* text;
    DistanceMetric metric;
    const char* name;
  };
  // Underscored, run-together and capitalised spellings must reach the same metric, and name is
  // the canonical text distance_metric_name returns whatever the input casing.
  const Case cases[] = {
      {"euclidean", DistanceMetric::Euclidean, "Euclidean"},
      {"Manhattan", DistanceMetric::Manhattan, "Manhattan"},
      {"CHEBYSHEV", DistanceMetric::Chebyshev, "Chebyshev"},
      {"cosine", DistanceMetric::Cosine, "Cosine"},
      {"correlation", DistanceMetric::Correlation, "Correlation"},
      {"canberra", DistanceMetric::Canberra, "Canberra"},
      {"braycurtis", DistanceMetric::BrayCurtis, "BrayCurtis"},
      {"Bray_Curtis", DistanceMetric::BrayCurtis, "BrayCurtis"},
      {"fisher_rao", DistanceMetric::FisherRao, "FisherRao"},
      {"FisherRao", DistanceMetric::FisherRao, "FisherRao"},
      {"LOG_EUCLIDEAN", DistanceMetric::LogEuclidean, "LogEuclidean"},
      {"logeuclidean", DistanceMetric::LogEuclidean, "LogEuclidean"},
      {"affine_invariant", DistanceMetric::AffineInvariant, "AffineInvariant"},
      {"AffineInvariant", DistanceMetric::AffineInvariant, "AffineInvariant"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_distance_metric(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.metric) << c.text;
    EXPECT_STREQ(distance_metric_name(*parsed), c.name);
  }
  // Rejected inputs are a hyphen in place of an underscore, a leading or trailing space, empty
  // text and an unlisted alias; each error message must end with the exact input text.
  for (const char* text : {"bray-curtis", "Bray-Curtis", " euclidean", "euclidean ", "", "l2"}) {
    auto parsed = parse_distance_metric(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), std::string("Unknown distance metric: ") + text);
  }
}

// Worked by hand for a = {1,2,3}, b = {2,0,3}: differences 1, 2, 0 give Euclidean sqrt 5,
// Manhattan 3 and Chebyshev 2, and dot product 11 over squared norms 14 and 13 gives the cosine
// term 11/sqrt 182.
TEST(FeatureDistance, TheTenMetrics) {
  const std::vector<double> a{1, 2, 3};
  const std::vector<double> b{2, 0, 3};
  // The log-based metrics take the log of each ratio: 1/2 gives log 0.5, 3/3 gives 0, and 2
  // against 0 gives log(2e10), which is 2 against the zero raised to 1e-10.
  const double fisher = std::sqrt(std::log(0.5) * std::log(0.5) + std::log(2e10) * std::log(2e10));
  struct Case {
    DistanceMetric metric;
    double expected;
  };
  // Correlation centres a to (-1,0,1) and b to (1/3,-5/3,4/3), giving dot 1 and squared norms 2
  // and 42/9, hence 1 - 3/sqrt 84. Canberra sums 1/3 + 2/2 + 0 = 4/3, and Bray-Curtis divides the
  // summed difference 3 by the summed total 11. The three log-based metrics are expected to
  // coincide here.
  const Case cases[] = {
      {DistanceMetric::Euclidean, std::sqrt(5.0)},
      {DistanceMetric::Manhattan, 3},
      {DistanceMetric::Chebyshev, 2},
      {DistanceMetric::Cosine, 1 - 11 / std::sqrt(182.0)},
      {DistanceMetric::Correlation, 1 - 3 / std::sqrt(84.0)},
      {DistanceMetric::Canberra, 4.0 / 3},
      {DistanceMetric::BrayCurtis, 3.0 / 11},
      {DistanceMetric::FisherRao, fisher},
      {DistanceMetric::LogEuclidean, fisher},
      {DistanceMetric::AffineInvariant, fisher},
  };
  // Each case is checked in both argument orders, so every metric must be symmetric on this pair.
  for (const Case& c : cases) {
    EXPECT_NEAR(feature_distance(a, b, c.metric), c.expected, 1e-12) << distance_metric_name(c.metric);
    EXPECT_NEAR(feature_distance(b, a, c.metric), c.expected, 1e-12) << distance_metric_name(c.metric);
  }
}

TEST(FeatureDistance, Guards) {
  const std::vector<double> zeros{0, 0};
  const std::vector<double> empty;
  EXPECT_EQ(feature_distance(zeros, zeros, DistanceMetric::Euclidean), 0);
  // Zero vectors have no direction, so cosine gives distance 1 instead of dividing by zero.
  EXPECT_EQ(feature_distance(zeros, zeros, DistanceMetric::Cosine), 1.0);
  EXPECT_EQ(feature_distance(std::vector<double>{1, 1}, std::vector<double>{1, 2}, DistanceMetric::Correlation),
            1.0);  // a constant vector has no centred norm
  EXPECT_EQ(feature_distance(zeros, zeros, DistanceMetric::BrayCurtis), 0);
  // The first term is 0 against 0, a 0/0 that counts as 0; the second adds 2/4.
  EXPECT_EQ(feature_distance(std::vector<double>{0, 1}, std::vector<double>{0, 3}, DistanceMetric::Canberra), 0.5);
  // 23.0259 is -log(1e-10): the single ratio 0 against 1, with the zero treated as 1e-10.
  EXPECT_NEAR(feature_distance(std::vector<double>{0}, std::vector<double>{1}, DistanceMetric::FisherRao), 23.0259,
              1e-4);
  // NaN against a tiny negative value yields 0 under FisherRao, whereas Euclidean further down
  // lets the NaN through.
  EXPECT_EQ(feature_distance(std::vector<double>{kNaN}, std::vector<double>{-1e-12}, DistanceMetric::FisherRao), 0);
  // Chebyshev passes over the NaN term, leaving 3 - 1 = 2 as the maximum.
  EXPECT_EQ(feature_distance(std::vector<double>{kNaN, 1}, std::vector<double>{0, 3}, DistanceMetric::Chebyshev), 2);
  EXPECT_TRUE(std::isnan(feature_distance(std::vector<double>{kNaN}, std::vector<double>{0}, DistanceMetric::Euclidean)));
  // Walks every metric by integer value, relying on the enum running contiguously from 0 to
  // AffineInvariant. Empty inputs give 0, except for the two cosine-like metrics, which give 1 as
  // they do for zero vectors.
  for (int m = 0; m <= static_cast<int>(DistanceMetric::AffineInvariant); ++m) {
    const auto metric = static_cast<DistanceMetric>(m);
    const bool cosine_like = metric == DistanceMetric::Cosine || metric == DistanceMetric::Correlation;
    EXPECT_EQ(feature_distance(empty, empty, metric), cosine_like ? 1.0 : 0.0) << distance_metric_name(metric);
  }
  // Vectors of unequal length throw instead of being truncated.
  EXPECT_THROW(feature_distance(zeros, empty, DistanceMetric::Euclidean), std::invalid_argument);
}

// A single sample yields a 1x1 zero matrix. Without labels the names are sample_<index>, and
// feature_selection stays empty when no selection is passed.
TEST(DissimilarityMatrix, OneSampleAndDefaultLabels) {
  const DissimilarityMatrix one =
      dissimilarity_matrix({uniform_features(2)}, std::nullopt, DistanceMetric::Euclidean, std::nullopt, true);
  EXPECT_EQ(one.matrix, (std::vector<std::vector<double>>{{0.0}}));
  EXPECT_EQ(one.labels, std::vector<std::string>{"sample_0"});
  EXPECT_EQ(one.n_samples, 1u);
  EXPECT_FALSE(one.feature_selection);

  const DissimilarityMatrix two = dissimilarity_matrix({uniform_features(2), uniform_features(2)}, std::nullopt,
                                                       DistanceMetric::Cosine, std::nullopt, false);
  EXPECT_EQ(two.labels, (std::vector<std::string>{"sample_0", "sample_1"}));
  // Identical rows under Cosine are at distance 0 only up to rounding, hence NEAR.
  EXPECT_NEAR(two.matrix[0][1], 0, 1e-15);
  EXPECT_EQ(two.metric, DistanceMetric::Cosine);
}

// Two samples normalised: entries that differ become 0 and 1, the rest 0.5, so the Euclidean
// distance is the square root of the number of differing entries.
TEST(DissimilarityMatrix, MinMaxNormalisationAndTheHalfRule) {
  Values a;
  a.fill(4);
  Values b = a;
  b[5] = 100;
  b[6] = -3;
  b[9] = 4 + 2e-10;   // differs by more than 1e-10
  b[10] = 4 + 5e-11;  // within 1e-10: 0.5 in both
  const std::vector<std::string> labels{"N1", "N2"};
  // The differing entries are 5, 6 and 9, and each maps to 0 in one sample and 1 in the other.
  // Entry 10 and all unchanged entries map to 0.5 in both, giving sqrt 3.
  const DissimilarityMatrix d = dissimilarity_matrix({features_from(a), features_from(b)}, labels,
                                                     DistanceMetric::Euclidean, std::nullopt, true);
  EXPECT_NEAR(d.matrix[0][1], std::sqrt(3.0), 1e-15);
  EXPECT_EQ(d.matrix[1][0], d.matrix[0][1]);
  EXPECT_EQ(d.labels, labels);
  // Under Manhattan every entry at 0.5 in both adds nothing either; unnormalised the raw values count.
  EXPECT_NEAR(dissimilarity_matrix({features_from(a), features_from(b)}, labels, DistanceMetric::Manhattan,
                                   std::nullopt, true)
                  .matrix[0][1],
              3, 1e-15);
  // Without normalisation Chebyshev picks the largest raw difference, 100 - 4 = 96 at entry 5.
  EXPECT_NEAR(dissimilarity_matrix({features_from(a), features_from(b)}, labels, DistanceMetric::Chebyshev,
                                   std::nullopt, false)
                  .matrix[0][1],
              96, 1e-12);

  // Three samples: the middle value lands between 0 and 1; a NaN stays NaN and is ignored for the span.
  Values c = a;
  c[5] = 52;
  c[6] = kNaN;
  // With c added, entry 5 spans 4..100, so 52 maps to 0.5. Entry 6 spans only 4 and -3, so a is 1
  // and b is 0. Entry 9 is 0 for a and c and 1 for b.
  const DissimilarityMatrix three = dissimilarity_matrix({features_from(a), features_from(b), features_from(c)},
                                                         std::nullopt, DistanceMetric::Chebyshev, std::nullopt, true);
  EXPECT_EQ(three.matrix[0][2], 0.5);  // entry 5: 0 against 0.5; entry 6 NaN is passed over
  EXPECT_EQ(three.matrix[1][2], 1.0);  // entry 9: 1 against 0
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(three.matrix[i][i], 0);
  // Unlike Chebyshev, Euclidean carries the NaN of entry 6 into the a–c distance.
  EXPECT_TRUE(std::isnan(dissimilarity_matrix({features_from(a), features_from(b), features_from(c)}, std::nullopt,
                                              DistanceMetric::Euclidean, std::nullopt, true)
                             .matrix[0][2]));
}

// The rows differ only at entry 0 (1 against 5) and entry 20 (1 against 3).
TEST(DissimilarityMatrix, SelectionAndWeights) {
  Values a;
  a.fill(1);
  Values b = a;
  b[0] = 5;   // outside the Sholl group
  b[20] = 3;  // inside it
  const std::vector<analysis::MorphologyFeatures> rows{features_from(a), features_from(b)};

  const DissimilarityMatrix sholl = dissimilarity_matrix(rows, std::nullopt, DistanceMetric::Manhattan,
                                                         parse_feature_selection("sholl"), false);
  // Unnormalised Manhattan over the sholl group sees only entry 20, giving 3 - 1 = 2, and the
  // parsed group is reported as "custom".
  EXPECT_EQ(sholl.matrix[0][1], 2);
  EXPECT_EQ(sholl.feature_selection, "custom");

  // Indices without names: applied, but not reported; weights multiply after normalisation.
  FeatureSelection unnamed;
  // Index order is free: 20 comes before 0 and 1.
  unnamed.indices = std::vector<std::size_t>{20, 0, 1};
  unnamed.weights = std::vector<double>{3, 0.25};
  const DissimilarityMatrix weighted =
      dissimilarity_matrix(rows, std::nullopt, DistanceMetric::Manhattan, unnamed, true);
  // After normalisation, entries 20 and 0 are 0 against 1 and entry 1 is 0.5 in both. Weights 3
  // and 0.25 pair with the first two indices, giving 3 + 0.25 = 3.25, and index 1 adds nothing
  // whatever its weight.
  EXPECT_EQ(weighted.matrix[0][1], 3.25);
  EXPECT_FALSE(weighted.feature_selection);

  FeatureSelection out_of_range;
  // The test expects index 31 to lie past the last feature, so selection rejects it with
  // std::out_of_range.
  out_of_range.indices = std::vector<std::size_t>{31};
  EXPECT_THROW(dissimilarity_matrix(rows, std::nullopt, DistanceMetric::Euclidean, out_of_range, true),
               std::out_of_range);
}

}  // namespace
}  // namespace selvane::population
