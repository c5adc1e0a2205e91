/*
 * Maps eigenvalue triples onto the hexplot plane and outlines their interquartile region.
 * norm_polar2 squares the inputs and yields three values that sum to 0. place turns two of those
 * values into x and y, and hex_point and norm_polar2_sixfold choose which two. eigen_boxplot_stats
 * ranks each sample's triple largest first, sorts each rank and passes it to boxplot_stats.
 * boxplot_intersection_polar maps candidate triples of the quartile box through hex_point and
 * wraps the points in a Graham-scan hull.
 */
#include "plots/hexplot.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace selvane::plots {

namespace {

// Orders with NaN after every number, so sorting never meets an inconsistent comparison.
bool ascending(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }
// Largest first with NaN last, so in eigen_boxplot_stats a NaN eigenvalue falls to the smallest
// rank, e3.
bool descending(double a, double b) { return a > b || (!std::isnan(a) && std::isnan(b)); }

// fC sets the height and shifts x by half of itself, so the fC axis runs at 60 degrees to the fB
// axis, matching the hexagon.
HexXY place(double f_b, double f_c) { return {f_b + 0.5 * f_c, kHexHeight * f_c}; }

struct Triple {
  double t1, t2, t3;
};

}  // namespace

std::array<double, 3> norm_polar2(double a, double b, double c) {
  const double sa = a * a, sb = b * b, sc = c * c;
  const double s = sa + sb + sc;
  // All inputs zero or nearly so: there is no direction, so the triple maps to the centre.
  if (s < 1e-30) return {0, 0, 0};
  const double p = sb * sc + sa * sc + sa * sb;
  // p is negligible, as when only one value is non-zero; e.g. (1, 0, 0) gives s = 1 and {1, -0.5,
  // -0.5}.
  if (p < 1e-30) return {1.5 * sa / s - 0.5, 1.5 * sb / s - 0.5, 1.5 * sc / s - 0.5};
  // Both branches sum to 0: the sa / s terms add up to 1, and so do the sb sc / p terms. Equal
  // magnitudes such as (1, 1, 1) give 1/3 - 1/3 = 0 for each value.
  return {sa / s - sb * sc / p, sb / s - sa * sc / p, sc / s - sa * sb / p};
}

std::array<HexXY, 6> norm_polar2_sixfold(double a, double b, double c) {
  const auto [f1, f2, f3] = norm_polar2(a, b, c);
  return {place(f3, f1), place(f2, f1), place(f3, f2), place(f1, f2), place(f2, f3), place(f1, f3)};
}

HexXY hex_point(double a, double b, double c) {
  const auto f = norm_polar2(a, b, c);
  return place(f[2], f[0]);
}

const std::array<HexXY, 6>& hexagon_corners() {
  // cos and sin of k pi / 3 as the page's script evaluates them, written out so that the image and
  // the page agree to the last bit whatever the C library's rounding.
  static constexpr std::array<HexXY, 6> kCorners{{{1, 0},
                                                  {0.5000000000000001, 0.8660254037844386},
                                                  {-0.4999999999999998, 0.8660254037844387},
                                                  {-1, 1.2246467991473532e-16},
                                                  {-0.5000000000000004, -0.8660254037844385},
                                                  {0.49999999999999933, -0.866025403784439}}};
  return kCorners;
}

BoxPlotFiveNumber boxplot_stats(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return {};
  // With n - 1 = 0 every rank would be 0 anyway, so the single value is every statistic.
  if (n == 1) return {sorted[0], sorted[0], sorted[0], sorted[0], sorted[0]};
  auto quantile = [&](double p) {
    // Fractional rank p (n - 1): for n = 4 and p = 0.25, r = 0.75, so the result is 0.25 sorted[0]
    // + 0.75 sorted[1].
    const double r = p * static_cast<double>(n - 1);
    const double lo = std::floor(r), hi = std::ceil(r);
    const auto l = static_cast<std::size_t>(lo), h = static_cast<std::size_t>(hi);
    if (l == h) return sorted[l];
    const double w = r - lo;
    return w * sorted[h] + (1 - w) * sorted[l];
  };
  return {sorted[0], quantile(0.25), quantile(0.5), quantile(0.75), sorted[n - 1]};
}

BoxPlotStats eigen_boxplot_stats(const std::vector<EigenSample>& samples) {
  std::vector<double> ranks[3];
  for (auto& r : ranks) r.reserve(samples.size());
  for (const EigenSample& s : samples) {
    std::array<double, 3> v{s.eigenvalue1, s.eigenvalue2, s.eigenvalue3};
    // Each triple is ranked by itself, so e1 gathers every sample's largest value, whichever
    // column it came from.
    std::sort(v.begin(), v.end(), descending);
    for (int i = 0; i < 3; ++i) ranks[i].push_back(v[i]);
  }
  // boxplot_stats needs ascending input. NaN values go to the end of each rank, so they reach max
  // first.
  for (auto& r : ranks) std::sort(r.begin(), r.end(), ascending);
  return {boxplot_stats(ranks[0]), boxplot_stats(ranks[1]), boxplot_stats(ranks[2])};
}

BoxPlotIntersection boxplot_intersection_polar(const BoxPlotStats& stats) {
  const double l1 = stats.e1.q1, u1 = stats.e1.q3;
  const double l2 = stats.e2.q1, u2 = stats.e2.q3;
  const double l3 = stats.e3.q1, u3 = stats.e3.q3;
  constexpr double kSlack = 1e-12;
  // A triple stands for the region only when it is ordered, positive and inside the quartile box;
  // NaN fails every comparison and so is never taken.
  auto in_region = [&](const Triple& t) {
    return t.t1 >= t.t2 && t.t2 >= t.t3 && t.t3 > 0 && t.t1 >= l1 - kSlack && t.t1 <= u1 + kSlack &&
           t.t2 >= l2 - kSlack && t.t2 <= u2 + kSlack && t.t3 >= l3 - kSlack && t.t3 <= u3 + kSlack;
  };
  std::vector<HexXY> points;
  auto offer = [&](Triple t) {
    if (in_region(t)) points.push_back(hex_point(t.t1, t.t2, t.t3));
  };

  // The corners of the box, offered only where t1 can be at least t2; in_region then checks t3 and
  // the slack.
  for (const double c1 : {l1, u1}) {
    if (c1 >= l2) {
      offer({c1, l2, l3});
      offer({c1, l2, u3});
    }
    if (c1 >= u2) {
      offer({c1, u2, l3});
      offer({c1, u2, u3});
    }
  }
  // The map is not linear, so the image of a box edge need not be straight. Each edge gets 21
  // samples (s = 0, 0.05, ..., 1), capped by fmin and fmax so that t1 >= t2 >= t3 holds. Among
  // them are the sides lying on the planes t1 = t2 and t2 = t3.
  for (int k = 0; k <= 20; ++k) {
    const double s = k / 20.0;
    const double v = l2 + s * (u2 - l2);
    double w = std::fmin(v, l1);
    offer({l1, w, std::fmin(l3, w)});
    offer({l1, w, std::fmin(u3, w)});
    w = std::fmin(v, u1);
    offer({u1, w, std::fmin(l3, w)});
    offer({u1, w, std::fmin(u3, w)});
    const double x = l3 + s * (std::fmin(u3, u2) - l3);
    offer({std::fmax(l1, x), x, x});
    offer({std::fmax(u1, x), x, x});
    const double y = l2 + s * (std::fmin(u2, u1) - l2);
    offer({y, y, std::fmin(l3, y)});
    offer({y, y, std::fmin(u3, y)});
  }

  BoxPlotIntersection out;
  out.stats = stats;
  // Fewer than three points cannot form a polygon, so they are returned as they are; the result is
  // invalid only when no point was found.
  if (points.size() < 3) {
    out.vertices = std::move(points);
    out.valid = !out.vertices.empty();
    return out;
  }

  std::size_t pivot = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // The pivot is the lowest point, with the lowest x on ties. Every other point then lies at an
    // angle in [0, pi] from it, so atan2 orders them counter-clockwise.
    if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x)) {
      pivot = i;
    }
  }
  std::swap(points[0], points[pivot]);
  const HexXY p0 = points[0];
  std::vector<std::pair<double, HexXY>> rest;
  rest.reserve(points.size() - 1);
  for (std::size_t i = 1; i < points.size(); ++i) {
    rest.emplace_back(std::atan2(points[i].y - p0.y, points[i].x - p0.x), points[i]);
  }
  // The stable sort keeps offer order among points at equal angles.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const auto& a, const auto& b) { return ascending(a.first, b.first); });

  std::vector<HexXY> kept{p0};
  for (const auto& [angle, p] : rest) {
    const double dx = p.x - kept.back().x, dy = p.y - kept.back().y;
    // Drops a point within 1e-6 of the one kept just before it, such as a corner offered twice.
    if (dx * dx + dy * dy > 1e-12) kept.push_back(p);
  }
  // Always valid here, because kept holds at least the pivot.
  if (kept.size() < 3) {
    out.vertices = std::move(kept);
    out.valid = true;
    return out;
  }

  std::vector<HexXY> hull;
  for (const HexXY& p : kept) {
    while (hull.size() >= 2) {
      const HexXY& a = hull[hull.size() - 2];
      const HexXY& b = hull.back();
      const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
      // Pops b on a right turn or a straight line (cross <= 0), so the hull keeps only strict left
      // turns.
      if (!(cross <= 0)) break;
      hull.pop_back();
    }
    hull.push_back(p);
  }
  out.vertices = std::move(hull);
  out.valid = !out.vertices.empty();
  return out;
}

}  // namespace selvane::plots
