/*
 * Builds the box-plot polygon by clipping the square [-1, 1]^2 against six half-planes, a lower
 * and an upper bound along each of the three axes, and then merges near-duplicate corners.
 * sixfold_rotations copies the result at every multiple of 60 degrees from a fixed cosine and sine
 * table.
 */
#include "plots/boxplot_hexagon.h"

#include <cmath>
#include <cstddef>

namespace selvane::plots {

namespace {

// cos and sin of i * 2 pi / 3 and of k * pi / 3 as double precision evaluates them; written out so
// every build gives the same last bits.
constexpr HexXY kAxis[3] = {
    {1.0, 0.0}, {-0.49999999999999983, 0.8660254037844387}, {-0.5000000000000004, -0.8660254037844384}};
constexpr HexXY kRotation[6] = {{1.0, 0.0},
                                {0.5000000000000001, 0.8660254037844386},
                                {-0.49999999999999983, 0.8660254037844387},
                                {-1.0, 1.2246467991473532e-16},
                                {-0.5000000000000004, -0.8660254037844384},
                                {0.5000000000000001, -0.8660254037844386}};
constexpr double kMinusThird = -0.3333333333333333;

// The half-plane n . p >= c, with a 1e-12 tolerance so that a point lying on the boundary is kept
// despite rounding.
struct HalfPlane {
  HexXY n;
  double c;
  double d(const HexXY& p) const { return (n.x * p.x + n.y * p.y) - c; }
  bool inside(const HexXY& p) const { return d(p) >= -1e-12; }
};

std::vector<HexXY> clip(const std::vector<HexXY>& polygon, const HalfPlane& h) {
  std::vector<HexXY> out;
  const std::size_t m = polygon.size();
  for (std::size_t k = 0; k < m; ++k) {
    const HexXY& cur = polygon[k];
    const HexXY& prev = polygon[(k + m - 1) % m];
    const bool cur_in = h.inside(cur), prev_in = h.inside(prev);
    auto crossing = [&] {
      const double dc = h.d(cur), dp = h.d(prev);
      // This is called only when exactly one end is inside, so dp - dc is never zero. For example,
      // dp = -2 and dc = 1 give t = 2/3 of the way from prev to cur.
      const double t = dp / (dp - dc);
      return HexXY{prev.x + t * (cur.x - prev.x), prev.y + t * (cur.y - prev.y)};
    };
    if (cur_in) {
      if (!prev_in) out.push_back(crossing());
      out.push_back(cur);
    } else if (prev_in) {
      out.push_back(crossing());
    }
  }
  return out;
}

bool near(const HexXY& a, const HexXY& b) { return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9; }

}  // namespace

std::optional<std::vector<IntersectionVertex>> boxplot_intersection_linear(const RankQuartiles& q) {
  std::vector<HexXY> polygon{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 3; ++i) {
    const HexXY u = kAxis[i];
    const HalfPlane lower{u, q.q1[i] + kMinusThird};
    // The upper bound u . p <= q3 - 1/3 is written as -u . p >= -(q3 - 1/3), so both bounds share
    // one inside test.
    const HalfPlane upper{{-u.x, -u.y}, -(q.q3[i] + kMinusThird)};
    for (const HalfPlane& h : {lower, upper}) {
      polygon = clip(polygon, h);
      if (polygon.empty()) return std::nullopt;
    }
  }
  std::vector<HexXY> merged;
  for (const HexXY& p : polygon) {
    if (merged.empty() || !near(p, merged.back())) merged.push_back(p);
  }
  // The last corner wraps around to the first, so a near-duplicate pair across that seam is merged
  // too.
  if (merged.size() >= 2 && near(merged.back(), merged.front())) merged.pop_back();
  if (merged.size() < 3) return std::nullopt;
  return merged;
}

std::array<std::vector<IntersectionVertex>, 6> sixfold_rotations(
    const std::vector<IntersectionVertex>& polygon) {
  std::array<std::vector<IntersectionVertex>, 6> out;
  for (int k = 0; k < 6; ++k) {
    const double c = kRotation[k].x, s = kRotation[k].y;
    out[k].reserve(polygon.size());
    // The usual rotation matrix, with c the cosine and s the sine of the angle.
    for (const HexXY& p : polygon) out[k].push_back({p.x * c - p.y * s, p.x * s + p.y * c});
  }
  return out;
}

}  // namespace selvane::plots
