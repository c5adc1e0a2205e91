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
// Each edge is visited once: the spheres it crosses are the run of radii between its two end
// distances, and the spheres enclosing all of it are those beyond its farther end. So the work is the
// edges plus their crossings, however far one sample lies from the centre. While edges x spheres is
// modest, each sphere's length is summed edge by edge in edge order; beyond that, wholly enclosed
// edges are summed once per sphere boundary and carried outwards, which may differ in the last bits.
//
// Fails (Validation) when the step is 0, negative, NaN or infinite, or when step and analysis radius
// would need more spheres than the answer may hold: kMaxShollBins for the profile, whose bins are all
// returned; kMaxShollSpheres for the summary, which keeps no bins and visits each sphere at most once.
// The profile's refusal says what to change: a larger step, or a (smaller) maximum radius.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"

namespace selvane::analysis {

inline constexpr std::size_t kMaxShollBins = 1'000'000;
inline constexpr std::size_t kMaxShollSpheres = 100'000'000;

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

// The four summary values of the profile, equal to sholl_analysis's bit for bit, without its bins.
struct ShollSummary {
  std::uint64_t max_intersections = 0;
  double critical_radius = 0;
  double enclosing_radius = 0;
  double regression_coefficient = 0;
};

morphology::Result<ShollProfile> sholl_analysis(const morphology::Dendrite& tree,
                                                const morphology::Vec3& centre, double step,
                                                std::optional<double> max_radius);

morphology::Result<ShollSummary> sholl_summary(const morphology::Dendrite& tree,
                                               const morphology::Vec3& centre, double step,
                                               std::optional<double> max_radius);

}  // namespace selvane::analysis
