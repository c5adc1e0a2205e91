/*
 * Turns each sample's features into a vector, optionally keeps only selected entries, rescales
 * each entry by its min and max over the population, applies weights, then fills a symmetric
 * matrix with feature_distance of every pair i < j. feature_distance switches on the metric to
 * per-metric sums that share the norm, centring and flooring helpers. The log metrics read each
 * entry through floored, so a sign or a NaN never reaches std::log. Names are parsed through
 * lower_for_matching.
 */
#include "population/dissimilarity.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace selvane::population {

namespace {

// Below this a norm counts as zero (Cosine), an entry pair is skipped (Canberra), a Bray-Curtis
// denominator gives 0, and an entry is floored for the logarithms.
constexpr double kGuard = 1e-10;

double norm(std::span<const double> x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return std::sqrt(sum);
}

double cosine_distance(std::span<const double> a, std::span<const double> b) {
  const double na = norm(a);
  const double nb = norm(b);
  // A zero vector has no direction, so the pair is put at 1 instead of dividing by zero; empty
  // vectors land here too. Example: a = (1, 0), b = (0, 1) gives dot 0 and distance 1.
  if (na < kGuard || nb < kGuard) return 1.0;
  double dot = 0;
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  return 1 - dot / (nb * na);
}

std::vector<double> centred(std::span<const double> x) {
  double sum = 0;
  for (double v : x) sum += v;
  const double mean = sum / static_cast<double>(x.size());
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] - mean;
  return out;
}

// The floor of the logarithmic metrics: each entry as a positive number, NaN counted as the floor.
double floored(double v) {
  // The sign is dropped, so -2 and 2 are the same entry to the log metrics; NaN and anything below
  // 1e-10, 0 included, become 1e-10.
  const double magnitude = std::abs(v);
  if (std::isnan(magnitude) || magnitude < kGuard) return kGuard;
  return magnitude;
}

}  // namespace

const char* distance_metric_name(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::Euclidean: return "Euclidean";
    case DistanceMetric::Manhattan: return "Manhattan";
    case DistanceMetric::Chebyshev: return "Chebyshev";
    case DistanceMetric::Cosine: return "Cosine";
    case DistanceMetric::Correlation: return "Correlation";
    case DistanceMetric::Canberra: return "Canberra";
    case DistanceMetric::BrayCurtis: return "BrayCurtis";
    case DistanceMetric::FisherRao: return "FisherRao";
    case DistanceMetric::LogEuclidean: return "LogEuclidean";
    case DistanceMetric::AffineInvariant: return "AffineInvariant";
  }
  return "Euclidean";
}

std::expected<DistanceMetric, std::string> parse_distance_metric(std::string_view text) {
  const std::string lower = lower_for_matching(text);
  if (lower == "euclidean") return DistanceMetric::Euclidean;
  if (lower == "manhattan") return DistanceMetric::Manhattan;
  if (lower == "chebyshev") return DistanceMetric::Chebyshev;
  if (lower == "cosine") return DistanceMetric::Cosine;
  if (lower == "correlation") return DistanceMetric::Correlation;
  if (lower == "canberra") return DistanceMetric::Canberra;
  if (lower == "braycurtis" || lower == "bray_curtis") return DistanceMetric::BrayCurtis;
  if (lower == "fisherrao" || lower == "fisher_rao") return DistanceMetric::FisherRao;
  if (lower == "logeuclidean" || lower == "log_euclidean") return DistanceMetric::LogEuclidean;
  if (lower == "affineinvariant" || lower == "affine_invariant") return DistanceMetric::AffineInvariant;
  return std::unexpected(fmt::format("Unknown distance metric: {}", text));
}

double feature_distance(std::span<const double> a, std::span<const double> b, DistanceMetric metric) {
  if (a.size() != b.size()) throw std::invalid_argument("Feature vectors must have same length");
  const std::size_t m = a.size();
  switch (metric) {
    case DistanceMetric::Euclidean: {
      double sum = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
      }
      return std::sqrt(sum);
    }
    case DistanceMetric::Manhattan: {
      double sum = 0;
      for (std::size_t i = 0; i < m; ++i) sum += std::abs(a[i] - b[i]);
      return sum;
    }
    case DistanceMetric::Chebyshev: {
      double largest = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const double d = std::abs(a[i] - b[i]);
        if (d > largest) largest = d;  // a NaN difference compares false and is passed over
      }
      return largest;
    }
    case DistanceMetric::Cosine:
      return cosine_distance(a, b);
    case DistanceMetric::Correlation: {
      const std::vector<double> ca = centred(a);
      const std::vector<double> cb = centred(b);
      return cosine_distance(ca, cb);
    }
    case DistanceMetric::Canberra: {
      double sum = 0;
      for (std::size_t i = 0; i < m; ++i) {
        // Entries that are both near zero would divide 0 by 0, so they add nothing. Example: a =
        // (1, 3), b = (3, 3) gives 2/4 + 0 = 0.5.
        if (std::abs(a[i]) + std::abs(b[i]) < kGuard) continue;
        sum += std::abs(a[i] - b[i]) / (std::abs(b[i]) + std::abs(a[i]));
      }
      return sum;
    }
    case DistanceMetric::BrayCurtis: {
      double numerator = 0;
      double denominator = 0;
      for (std::size_t i = 0; i < m; ++i) {
        numerator += std::abs(a[i] - b[i]);
        denominator += std::abs(b[i]) + std::abs(a[i]);
      }
      // Both vectors all zero means they are equal, so 0. Example: a = (1, 2), b = (3, 2) gives 2
      // / 8 = 0.25.
      if (denominator < kGuard) return 0;
      return numerator / denominator;
    }
    case DistanceMetric::FisherRao:
    // Both metrics take the log of the ratio of floored magnitudes per entry, which LogEuclidean
    // gets as a difference of logs. Example: a = (e, 5), b = (1, 5) gives logs 1 and 0, distance
    // 1.
    case DistanceMetric::AffineInvariant: {
      double sum = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const double l = std::log(floored(a[i]) / floored(b[i]));
        sum += l * l;
      }
      return std::sqrt(sum);
    }
    case DistanceMetric::LogEuclidean: {
      double sum = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const double l = std::log(floored(a[i])) - std::log(floored(b[i]));
        sum += l * l;
      }
      return std::sqrt(sum);
    }
  }
  return 0;
}

DissimilarityMatrix dissimilarity_matrix(const std::vector<analysis::MorphologyFeatures>& features,
                                         const std::optional<std::vector<std::string>>& labels,
                                         DistanceMetric metric, const std::optional<FeatureSelection>& selection,
                                         bool normalise) {
  const std::size_t n = features.size();
  DissimilarityMatrix result;
  // Given labels are used as they are; their count is not checked against n.
  if (labels) {
    result.labels = *labels;
  } else {
    result.labels.reserve(n);
    for (std::size_t i = 0; i < n; ++i) result.labels.push_back(fmt::format("sample_{}", i));
  }

  std::vector<std::vector<double>> vectors;
  vectors.reserve(n);
  for (const analysis::MorphologyFeatures& f : features) vectors.push_back(features_to_vector(f));

  // Selection runs before normalisation, so min and max cover only the kept entries. An index
  // listed twice keeps its entry twice.
  if (selection && selection->indices) {
    for (std::vector<double>& v : vectors) {
      std::vector<double> chosen;
      chosen.reserve(selection->indices->size());
      for (std::size_t index : *selection->indices) chosen.push_back(v.at(index));
      v = std::move(chosen);
    }
  }

  if (normalise && n > 0) {
    // Every vector has this length, since all come from the same feature layout and the same
    // selection.
    const std::size_t d = vectors[0].size();
    for (std::size_t j = 0; j < d; ++j) {
      double lowest = std::numeric_limits<double>::max();
      double highest = -std::numeric_limits<double>::max();
      for (const std::vector<double>& v : vectors) {
        if (std::isnan(v[j])) continue;
        if (v[j] < lowest) lowest = v[j];
        if (v[j] > highest) highest = v[j];
      }
      const double span = highest - lowest;
      // A span that is not a number fails the test and maps to 0.5, like a constant entry.
      const bool spread = std::abs(span) > 1e-10;
      // Example: values 2, 4 and 6 in one entry become 0, 0.5 and 1; values that are all 3 become
      // 0.5 each.
      for (std::vector<double>& v : vectors) v[j] = spread ? (v[j] - lowest) / span : 0.5;
    }
  }

  if (selection && selection->weights) {
    const std::vector<double>& weights = *selection->weights;
    for (std::vector<double>& v : vectors) {
      // Weights pair with entries by position after selection. Surplus weights are ignored, and
      // entries past the last weight stay unweighted.
      for (std::size_t j = 0; j < v.size() && j < weights.size(); ++j) v[j] *= weights[j];
    }
  }

  // The diagonal stays 0 and each pair is computed once and mirrored, so the matrix is exactly
  // symmetric.
  result.matrix.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double value = feature_distance(vectors[i], vectors[j], metric);
      result.matrix[i][j] = value;
      result.matrix[j][i] = value;
    }
  }
  result.n_samples = n;
  result.metric = metric;
  // Only a selection that carries names marks the result; indices or weights alone leave
  // feature_selection empty.
  if (selection && selection->names) result.feature_selection = "custom";
  return result;
}

}  // namespace selvane::population
