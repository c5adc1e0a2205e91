// Fuzz target: the population math over fuzzed feature rows. The input gives a few option bytes
// (metric, linkage, dimensions, normalisation, selection) and then rows of 31 values; counts come from
// two bytes each, the other entries are raw doubles (NaN and infinities included). The rows go
// through the dissimilarity matrix, both scalings, the clustering, the summaries, the comparison of
// the two halves and the ellipsoid distances of matrices made from the rows. A crash, hang or
// sanitizer report is a finding, and so is a clustering without n - 1 merges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../population/feature_rows.h"
#include "population/clustering.h"
#include "population/dissimilarity.h"
#include "population/ellipsoid.h"
#include "population/feature_vector.h"
#include "population/mds.h"
#include "population/summary.h"

using namespace selvane;
using namespace selvane::population;

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t left() const { return size_ - at_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double number() {
    double value = 0;
    const std::size_t n = std::min(sizeof value, left());
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The entries of the vector that are counts.
constexpr std::size_t kCounts[] = {0, 1, 2, 3, 4, 12, 19, 23};
constexpr std::size_t kRowBytes = 8 * 2 + (analysis::kFeatureCount - 8) * 8;
constexpr std::size_t kMaxRows = 40;  // the clustering's work grows with n^2; small n finds the same faults

const std::vector<std::string> kMetrics = {"euclidean", "manhattan", "chebyshev", "cosine", "correlation",
                                           "canberra", "braycurtis", "fisherrao", "logeuclidean",
                                           "affineinvariant"};
const std::vector<std::string> kSelections = {"all", "morphological", "sholl", "persistence", "quadric"};
constexpr LinkageMethod kLinkages[] = {LinkageMethod::Single, LinkageMethod::Complete, LinkageMethod::Average,
                                       LinkageMethod::Ward, LinkageMethod::Weighted};
constexpr EllipsoidMetric kEllipsoidMetrics[] = {EllipsoidMetric::FisherRao, EllipsoidMetric::LogEuclidean,
                                                 EllipsoidMetric::AffineInvariant, EllipsoidMetric::Frobenius,
                                                 EllipsoidMetric::LogDet};

analysis::MorphologyFeatures read_row(Bytes& in) {
  testing::Values values{};
  for (std::size_t i = 0; i < analysis::kFeatureCount; ++i) {
    const bool count = std::find(std::begin(kCounts), std::end(kCounts), i) != std::end(kCounts);
    if (count) {
      values[i] = static_cast<double>(in.byte() | (in.byte() << 8));
    } else {
      values[i] = in.number();
    }
  }
  return testing::features_from(values);
}

// A symmetric matrix (row-major) from six of a row's raw values.
morphology::Mat3 matrix_of(const std::vector<double>& v) {
  return {v[5], v[8], v[9], v[8], v[6], v[10], v[9], v[10], v[7]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::string metric_name = kMetrics[in.byte() % kMetrics.size()];
  const LinkageMethod linkage = kLinkages[in.byte() % std::size(kLinkages)];
  const std::size_t dimensions = in.byte() % 5;
  const bool normalise = in.byte() & 1;
  const std::uint8_t selection_byte = in.byte();
  std::optional<FeatureSelection> selection;
  if (selection_byte & 0x80) selection = parse_feature_selection(kSelections[selection_byte % kSelections.size()]);

  std::vector<analysis::MorphologyFeatures> rows;
  while (in.left() >= kRowBytes && rows.size() < kMaxRows) rows.push_back(read_row(in));
  if (rows.empty()) return 0;

  const DistanceMetric metric = *parse_distance_metric(metric_name);
  const DissimilarityMatrix matrix = dissimilarity_matrix(rows, std::nullopt, metric, selection, normalise);
  (void)classical_mds(matrix, dimensions);
  (void)smacof_mds(matrix, dimensions);
  const HcaResult tree = hierarchical_clustering(matrix, linkage);
  if (tree.linkage.size() + 1 != rows.size() || tree.nodes.size() != 2 * rows.size() - 1) std::abort();

  (void)population_summary(rows, "all");
  if (rows.size() >= 2) {
    const std::size_t half = rows.size() / 2;
    const std::vector<analysis::MorphologyFeatures> first(rows.begin(), rows.begin() + half);
    const std::vector<analysis::MorphologyFeatures> second(rows.begin() + half, rows.end());
    (void)compare_populations(first, "first", second, "second");
    const auto a = matrix_of(features_to_vector(rows[0]));
    const auto b = matrix_of(features_to_vector(rows[1]));
    for (EllipsoidMetric m : kEllipsoidMetrics) (void)compare_ellipsoids(a, b, m);
  }
  return 0;
}
