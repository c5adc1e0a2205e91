#pragma once
// Sholl analysis: concentric spheres around a centre at every multiple of a step, the number of
// edges crossing each sphere, the tree length enclosed by each, and four summary values.
//
// Inputs: a tree (only vertex positions and the edges' position copies are read), the centre and the
// step in micrometres, and an optional maximum radius (without one, the largest distance of any
// vertex from the centre; NaN distances are skipped). An edge end lying exactly on a sphere counts as
// outside it. There is always at least one bin, so an empty tree gives one bin at `step` with zero
// counts, critical radius `step`, enclosing radius 0 and regression coefficient 0.
//
// Fails (Validation) when the step is 0, negative, NaN or infinite, or when step and analysis radius
// would need more than kMaxShollBins spheres: every edge is tested against every sphere, and an
// unchecked step of 0 would ask for an unbounded number of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"

namespace selvane::analysis {

inline constexpr std::size_t kMaxShollBins = 1'000'000;

struct ShollBin {
  double radius = 0;                // (index + 1) * step
  std::uint64_t intersections = 0;  // edges with exactly one end strictly inside the sphere
  double cumulative_length = 0;     // tree length inside the sphere, distance taken as linear along an edge
};

struct ShollProfile {
  std::vector<ShollBin> bins;  // ascending radius
  morphology::Vec3 centre{};
  double step = 0;
  std::uint64_t max_intersections = 0;
  double critical_radius = 0;         // radius of the last bin holding max_intersections
  double enclosing_radius = 0;        // the analysis radius R
  double regression_coefficient = 0;  // least-squares slope of ln(intersections) on ln(radius)
};

morphology::Result<ShollProfile> sholl_analysis(const morphology::Dendrite& tree,
                                                const morphology::Vec3& centre, double step,
                                                std::optional<double> max_radius);

}  // namespace selvane::analysis
