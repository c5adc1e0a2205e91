/*
 * Reduces each population's feature records to per-feature means and population standard
 * deviations, then compares two such summaries. compare_populations calls population_summary for
 * both lists, derives the centroid distance and effect sizes from the two summaries alone, and
 * ranks features by absolute effect size through total_order_key, so that NaN has a fixed place in
 * the order.
 */
#include "population/summary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "population/feature_vector.h"

namespace selvane::population {

namespace {

// Length the ranked list is cut to in compare_populations; a shorter list is kept whole.
constexpr std::size_t kTopFeatures = 10;

// A key whose signed order is the IEEE 754 total order of the double.
std::int64_t total_order_key(double value) {
  // For a negative double the XOR flips every bit but the sign, reversing the order of their
  // magnitudes; non-negative values pass unchanged. Example: -0.0 has only the sign bit set and
  // becomes -1, just below +0.0 at 0, and -1.0 lands below -0.0.
  auto bits = std::bit_cast<std::int64_t>(value);
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

}  // namespace

PopulationSummary population_summary(const std::vector<analysis::MorphologyFeatures>& features,
                                     const std::string& name) {
  std::vector<std::vector<double>> vectors;
  vectors.reserve(features.size());
  for (const analysis::MorphologyFeatures& f : features) vectors.push_back(features_to_vector(f));
  const double n = static_cast<double>(features.size());

  PopulationSummary summary;
  summary.mean_features.assign(analysis::kFeatureCount, 0.0);
  summary.std_features.assign(analysis::kFeatureCount, 0.0);
  for (std::size_t j = 0; j < analysis::kFeatureCount; ++j) {
    double mean = 0;
    // Dividing each term by n keeps the magnitude of every partial sum at most the largest
    // magnitude among the values.
    for (const std::vector<double>& v : vectors) mean += v[j] / n;
    double variance = 0;
    for (const std::vector<double>& v : vectors) {
      const double d = v[j] - mean;
      // Population variance, divided by n and not n - 1, so a single sample gives a deviation of
      // 0.
      variance += d * d / n;
    }
    summary.mean_features[j] = mean;
    summary.std_features[j] = std::sqrt(variance);
  }
  summary.name = name;
  summary.n_samples = features.size();
  summary.feature_names = analysis::feature_names();
  return summary;
}

PopulationComparison compare_populations(const std::vector<analysis::MorphologyFeatures>& features1,
                                         const std::string& name1,
                                         const std::vector<analysis::MorphologyFeatures>& features2,
                                         const std::string& name2) {
  PopulationComparison comparison;
  comparison.population1 = population_summary(features1, name1);
  comparison.population2 = population_summary(features2, name2);
  const PopulationSummary& s1 = comparison.population1;
  const PopulationSummary& s2 = comparison.population2;

  double squares = 0;
  for (std::size_t j = 0; j < analysis::kFeatureCount; ++j) {
    const double d = s1.mean_features[j] - s2.mean_features[j];
    squares += d * d;
  }
  // Plain Euclidean distance over the raw features, so features with large scales dominate it.
  comparison.centroid_distance = std::sqrt(squares);

  comparison.effect_sizes.resize(analysis::kFeatureCount);
  for (std::size_t j = 0; j < analysis::kFeatureCount; ++j) {
    // The unweighted mean of the two variances, whatever the sample sizes: deviations 3 and 4 give
    // sqrt((16 + 9) / 2), about 3.54, and a mean difference of 7 then gives an effect of about
    // 1.98.
    const double pooled =
        std::sqrt((s2.std_features[j] * s2.std_features[j] + s1.std_features[j] * s1.std_features[j]) * 0.5);
    // Two constant features give a pooled deviation of 0 and an effect of 0, even when their means
    // differ.
    comparison.effect_sizes[j] = pooled < 1e-10 ? 0.0 : (s1.mean_features[j] - s2.mean_features[j]) / pooled;
  }
  comparison.feature_names = analysis::feature_names();

  std::vector<std::pair<std::string, double>> ranked;
  ranked.reserve(analysis::kFeatureCount);
  for (std::size_t j = 0; j < analysis::kFeatureCount; ++j) {
    ranked.emplace_back(comparison.feature_names[j], std::abs(comparison.effect_sizes[j]));
  }
  // Greater-than as the comparison puts the largest keys first.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return total_order_key(a.second) > total_order_key(b.second);
  });
  if (ranked.size() > kTopFeatures) ranked.resize(kTopFeatures);
  comparison.top_discriminating_features = std::move(ranked);
  return comparison;
}

}  // namespace selvane::population
