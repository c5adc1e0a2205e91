#pragma once
// The checks behind validate_morphology: roots, connected pieces, duplicate points, zero-length and
// unusually long edges, orphans, cycles, parent and child agreement, coordinates. They only read the
// tree and always answer a complete report.
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/validation.h"
#include "morphology/tree.h"

namespace selvane::desktop {

// Strict mode lowers the duplicate (1e-6 instead of 1e-3) and zero-length (1e-10 instead of 1e-6)
// thresholds and makes multiple roots and duplicates errors instead of warnings.
analysis::ValidationReportData validate_tree(const morphology::Dendrite& tree, bool strict);

// Every pair of vertex indices (i < j) whose positions are closer than `threshold`, with their
// distance, in the order i ascending, then j ascending: the same pairs as comparing all of them,
// found through a grid of cells twice the threshold wide.
struct DuplicatePair {
  std::size_t i;
  std::size_t j;
  double distance;
};
std::vector<DuplicatePair> find_duplicate_pairs(const std::vector<morphology::Vertex>& vertices, double threshold);

}  // namespace selvane::desktop
