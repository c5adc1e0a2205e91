#pragma once
// Hexplot geometry: the L2 map of an eigenvalue triple onto the regular hexagon, its six-fold
// copies, the five-number statistics of the three eigenvalue ranks, and the polygon that outlines
// where all three ranks lie between their first and third quartiles. Pure functions on doubles.
#include <array>
#include <map>
#include <string>
#include <vector>

namespace selvane::plots {

// The vertical scale of the hexagon, kept with these twelve decimals on purpose.
inline constexpr double kHexHeight = 0.866025403784;

struct HexXY {
  double x = 0;
  double y = 0;
  bool operator==(const HexXY&) const = default;
};

// One corner of an intersection polygon.
using IntersectionVertex = HexXY;

struct BoxPlotFiveNumber {
  double min = 0, q1 = 0, median = 0, q3 = 0, max = 0;
};

// e1 holds the largest value of each triple, e2 the middle one, e3 the smallest.
struct BoxPlotStats {
  BoxPlotFiveNumber e1, e2, e3;
};

// One triple offered to the statistics; the metadata (column name to text) is carried, not used.
struct EigenSample {
  std::map<std::string, std::string> metadata;
  double eigenvalue1 = 0, eigenvalue2 = 0, eigenvalue3 = 0;
};

struct BoxPlotIntersection {
  std::vector<IntersectionVertex> vertices;  // counter-clockwise from the lowest point; 0 to n points
  BoxPlotStats stats;
  bool valid = false;  // vertices is not empty
};

// The L2 transform of (a, b, c). Only squares enter, so signs do not matter; (0, 0, 0) and equal
// magnitudes give (0, 0, 0). With at most one non-zero input it gives 1.5 v_i^2 / S - 0.5.
std::array<double, 3> norm_polar2(double a, double b, double c);

// The six points of a triple, one in each sixth of the hexagon, in the fixed order
// (f3,f1) (f2,f1) (f3,f2) (f1,f2) (f2,f3) (f1,f3) with x = fB + 0.5 fC, y = kHexHeight fC.
std::array<HexXY, 6> norm_polar2_sixfold(double a, double b, double c);

// The single position of a triple (the first of its six points).
HexXY hex_point(double a, double b, double c);

// The hexagon drawn around the points, the page's own: radius 1, a corner on each 60 degree line
// from 0 degrees, counter-clockwise from (1, 0). The points of the L2 map lie inside it; those of a
// triple with one non-zero value, the farthest out, lie on the midpoints of its edges.
const std::array<HexXY, 6>& hexagon_corners();

// Five numbers of `sorted` (ascending) with linear interpolation between ranks; all 0 when empty.
BoxPlotFiveNumber boxplot_stats(const std::vector<double>& sorted);

// Ranks every sample's values (largest first) and summarises each rank over all samples.
BoxPlotStats eigen_boxplot_stats(const std::vector<EigenSample>& samples);

// The convex hull of the points of ordered triples t1 >= t2 >= t3 > 0 on the corners and edges of
// the quartile box of `stats` (each t_i between the q1 and q3 of its rank, with 1e-12 of slack).
BoxPlotIntersection boxplot_intersection_polar(const BoxPlotStats& stats);

}  // namespace selvane::plots
