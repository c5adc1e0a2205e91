#include "analysis/sholl.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "util/number_format.h"

namespace selvane::analysis {
namespace {

using morphology::Vec3;

double distance(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

double regression_slope(const std::vector<ShollBin>& bins) {
  double k = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const ShollBin& bin : bins) {
    if (bin.intersections == 0 || !(bin.radius > 0)) continue;
    const double x = std::log(bin.radius);
    const double y = std::log(static_cast<double>(bin.intersections));
    k += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  if (k < 2) return 0;
  const double d = k * sxx - sx * sx;
  if (std::abs(d) < 1e-10) return 0;
  return (k * sxy - sx * sy) / d;
}

}  // namespace

morphology::Result<ShollProfile> sholl_analysis(const morphology::Dendrite& tree, const Vec3& centre,
                                                double step, std::optional<double> max_radius) {
  if (!(step > 0) || !std::isfinite(step)) {
    return std::unexpected(morphology::MorphologyError::validation(
        fmt::format("Sholl step must be a positive finite number, got {}", util::format_number(step))));
  }

  double radius = 0;
  if (max_radius) {
    radius = *max_radius;
  } else {
    for (const morphology::Vertex& v : tree.vertices) {
      const double d = distance({v.x(), v.y(), v.z()}, centre);
      if (d > radius) radius = d;  // NaN never compares greater, so it is skipped
    }
  }

  const double quotient = std::ceil(radius / step);
  if (quotient > static_cast<double>(kMaxShollBins)) {
    return std::unexpected(morphology::MorphologyError::validation(fmt::format(
        "Sholl step {} with radius {} needs {} spheres, more than the limit of {}", util::format_number(step),
        util::format_number(radius), util::format_number(quotient), kMaxShollBins)));
  }
  std::size_t n = quotient > 0 ? static_cast<std::size_t>(quotient) : 0;  // negative and NaN give 0
  if (n == 0) n = 1;

  ShollProfile profile;
  profile.centre = centre;
  profile.step = step;
  profile.bins.resize(n);
  for (std::size_t i = 0; i < n; ++i) profile.bins[i].radius = static_cast<double>(i + 1) * step;

  for (const morphology::Edge& e : tree.edges) {
    const double d1 = distance(e.position1, centre);
    const double d2 = distance(e.position2, centre);
    const double length = distance(e.position1, e.position2);
    // fmin/fmax pass over a NaN end, so the share below stays defined.
    const double dmin = std::fmin(d1, d2);
    const double dmax = std::fmax(d1, d2);
    if (std::isnan(dmin)) continue;  // both ends NaN: inside no sphere

    // Spheres with radius at or below the nearer end see nothing of this edge; start a bin before
    // the first candidate so that rounding of the radii cannot skip one that counts.
    const double first = std::floor(dmin / step) - 1;
    std::size_t i = first > 0 ? static_cast<std::size_t>(std::min(first, static_cast<double>(n))) : 0;
    for (; i < n; ++i) {
      ShollBin& bin = profile.bins[i];
      const double k = bin.radius;
      const bool in1 = d1 < k;
      const bool in2 = d2 < k;
      if (in1 && in2) {
        bin.cumulative_length += length;
      } else if (in1 != in2) {
        ++bin.intersections;
        bin.cumulative_length += std::fmin((k - dmin) / (dmax - dmin), 1.0) * length;
      }
    }
  }

  std::size_t best = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (profile.bins[i].intersections >= profile.bins[best].intersections) best = i;  // ties: last wins
  }
  profile.max_intersections = profile.bins[best].intersections;
  profile.critical_radius = profile.bins[best].radius;
  profile.enclosing_radius = radius;
  profile.regression_coefficient = regression_slope(profile.bins);
  return profile;
}

}  // namespace selvane::analysis
