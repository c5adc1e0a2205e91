#pragma once
// Multidimensional scaling of a dissimilarity matrix: classical scaling (double centring, power
// iteration with deflation) and stress majorisation (SMACOF) started from it, each reporting the
// Kruskal stress of its configuration.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "population/dissimilarity.h"

namespace selvane::population {

struct MdsResult {
  std::vector<std::vector<double>> coordinates;  // n points of k entries
  std::vector<std::string> labels;
  std::size_t n_dimensions = 0;
  double stress = 0;
  std::size_t n_iterations = 0;  // classical: always 100; SMACOF: the iterations run (1 to 300)
};

// Both refuse a number of dimensions above the number of samples (and above 3), which would only
// add zero columns while the answer grows with n x k: "nDimensions {k} exceeds the number of samples
// {n}". Non-finite dissimilarities give non-finite coordinates or stress; nothing else fails.
std::expected<MdsResult, std::string> classical_mds(const DissimilarityMatrix& dissimilarities,
                                                    std::size_t n_dimensions);
std::expected<MdsResult, std::string> smacof_mds(const DissimilarityMatrix& dissimilarities,
                                                 std::size_t n_dimensions);

// sqrt(sum (delta_ij - d_ij)^2 / sum delta_ij^2) over the pairs i < j of `points`, with d over the
// entries both points have; 0 when the denominator is below 1e-10.
double kruskal_stress(const std::vector<std::vector<double>>& points,
                      const std::vector<std::vector<double>>& dissimilarities);

}  // namespace selvane::population
