#pragma once
// The box-plot hexagon in the linear embedding: a normalised triple (a1, a2, a3) is the point whose
// projection onto the axis u_i (0, 120 and 240 degrees) is a_i - 1/3. The interquartile band of
// rank i is q1_i - 1/3 <= u_(i-1) . p <= q3_i - 1/3; the polygon is the part of the square
// [-1, 1] x [-1, 1] inside all three bands. Coordinates are eigenvalue fractions.
#include <array>
#include <optional>
#include <vector>

#include "plots/hexplot.h"

namespace selvane::plots {

// The three quartile pairs, rank 1 (largest) first.
struct RankQuartiles {
  std::array<double, 3> q1{};
  std::array<double, 3> q3{};
};

// The band intersection clipped from the square (Sutherland-Hodgman, inside when d >= -1e-12),
// near-duplicates (both coordinates within 1e-9) merged, counter-clockwise. None when fewer than
// three vertices remain, e.g. when the bands do not overlap or all quartiles coincide.
std::optional<std::vector<IntersectionVertex>> boxplot_intersection_linear(const RankQuartiles& quartiles);

// The polygon rotated counter-clockwise by k * 60 degrees for k = 0..5; the first copy is the polygon.
std::array<std::vector<IntersectionVertex>, 6> sixfold_rotations(
    const std::vector<IntersectionVertex>& polygon);

}  // namespace selvane::plots
