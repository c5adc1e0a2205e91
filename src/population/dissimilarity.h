#pragma once
// Distances between feature vectors under ten metrics, and the symmetric matrix of them over a
// population (selection of entries, per-entry min-max normalisation, optional weights).
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/features.h"
#include "population/feature_vector.h"

namespace selvane::population {

enum class DistanceMetric {
  Euclidean,
  Manhattan,
  Chebyshev,
  Cosine,
  Correlation,
  Canberra,
  BrayCurtis,
  FisherRao,
  LogEuclidean,
  AffineInvariant,
};

// The variant's name as results report it ("Euclidean", ..., "AffineInvariant").
const char* distance_metric_name(DistanceMetric metric);

// Matches the lower-cased text in full (untrimmed); "bray_curtis", "fisher_rao", "log_euclidean"
// and "affine_invariant" are accepted beside the joined forms. Error: "Unknown distance metric: {}"
// with the text as received.
std::expected<DistanceMetric, std::string> parse_distance_metric(std::string_view text);

// The distance of two vectors of equal length; throws std::invalid_argument ("Feature vectors must
// have same length") for unequal lengths, which no caller produces. Sums run in index order; empty
// vectors give 1 under Cosine and Correlation and 0 otherwise. NaN and infinities are not refused.
double feature_distance(std::span<const double> a, std::span<const double> b, DistanceMetric metric);

struct DissimilarityMatrix {
  std::vector<std::vector<double>> matrix;  // n x n, symmetric, zero diagonal
  std::vector<std::string> labels;
  std::size_t n_samples = 0;
  DistanceMetric metric = DistanceMetric::Euclidean;
  std::optional<std::string> feature_selection;  // "custom" when a selection with names was applied
};

// Labels default to "sample_{i}". Every selected index must address an entry of the 31-entry
// vector (std::out_of_range otherwise). With `normalise` each entry is mapped by its min and max over
// the samples (NaN ignored) to [0, 1], or to 0.5 when the span is at most 1e-10 or not a number.
DissimilarityMatrix dissimilarity_matrix(const std::vector<analysis::MorphologyFeatures>& features,
                                         const std::optional<std::vector<std::string>>& labels,
                                         DistanceMetric metric, const std::optional<FeatureSelection>& selection,
                                         bool normalise);

}  // namespace selvane::population
