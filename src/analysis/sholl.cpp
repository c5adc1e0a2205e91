#include "analysis/sholl.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "util/number_format.h"

namespace selvane::analysis {
namespace {

using morphology::Vec3;

// Above this many edge-sphere pairs a profile no longer sums each sphere's length edge by edge.
constexpr double kDirectPairs = 1 << 24;

double distance(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

double sphere_radius(std::size_t index, double step) { return static_cast<double>(index + 1) * step; }

// Least-squares slope of ln(intersections) on ln(radius), fed the bins in ascending radius.
class LogLogFit {
 public:
  void add(double radius, std::uint64_t intersections) {
    if (intersections == 0 || !(radius > 0)) return;
    const double x = std::log(radius);
    const double y = std::log(static_cast<double>(intersections));
    k_ += 1;
    sx_ += x;
    sy_ += y;
    sxx_ += x * x;
    sxy_ += x * y;
  }
  double slope() const {
    if (k_ < 2) return 0;
    const double d = k_ * sxx_ - sx_ * sx_;
    if (std::abs(d) < 1e-10) return 0;
    return (k_ * sxy_ - sx_ * sy_) / d;
  }

 private:
  double k_ = 0, sx_ = 0, sy_ = 0, sxx_ = 0, sxy_ = 0;
};

struct Spheres {
  double radius = 0;  // the analysis radius R
  std::size_t count = 0;
};

// `way_out`: what the caller can change to stay within the limit, added to the refusal ("" for none).
morphology::Result<Spheres> spheres_for(const morphology::Dendrite& tree, const Vec3& centre, double step,
                                        std::optional<double> max_radius, std::size_t limit,
                                        std::string_view way_out) {
  if (!(step > 0) || !std::isfinite(step)) {
    return std::unexpected(morphology::MorphologyError::validation(
        fmt::format("Sholl step must be a positive finite number, got {}", util::format_number(step))));
  }
  Spheres s;
  if (max_radius) {
    s.radius = *max_radius;
  } else {
    for (const morphology::Vertex& v : tree.vertices) {
      const double d = distance({v.x(), v.y(), v.z()}, centre);
      if (d > s.radius) s.radius = d;  // NaN never compares greater, so it is skipped
    }
  }
  const double quotient = std::ceil(s.radius / step);
  if (quotient > static_cast<double>(limit)) {
    return std::unexpected(morphology::MorphologyError::validation(fmt::format(
        "Sholl step {} with radius {} needs {} spheres, more than the limit of {}{}", util::format_number(step),
        util::format_number(s.radius), util::format_number(quotient), limit, way_out)));
  }
  s.count = quotient > 0 ? static_cast<std::size_t>(quotient) : 0;  // negative and NaN give 0
  if (s.count == 0) s.count = 1;
  return s;
}

// One edge against the spheres. Radii grow with the index (a product of a positive step and growing
// whole numbers rounds monotonically), so the spheres a distance lies inside are those from one index
// on: an edge crosses the spheres in [cross_from, cross_to) and lies wholly inside those from
// cross_to on (none when an end is NaN, as NaN is inside no sphere).
struct EdgeSpan {
  double dmin = 0, dmax = 0, length = 0;
  std::size_t cross_from = 0, cross_to = 0;
  bool whole_beyond = false;
};

// The first sphere index whose radius exceeds d (count when none does), by estimate and then the exact
// comparison the definition makes, so that rounding of the quotient cannot move a boundary.
std::size_t first_sphere_beyond(double d, double step, std::size_t count) {
  if (std::isnan(d)) return count;
  const double estimate = std::floor(d / step) - 1;
  std::size_t i = estimate > 0 ? static_cast<std::size_t>(std::min(estimate, static_cast<double>(count))) : 0;
  while (i > 0 && d < sphere_radius(i - 1, step)) --i;
  while (i < count && !(d < sphere_radius(i, step))) ++i;
  return i;
}

// False when both ends are NaN: such an edge is inside no sphere and crosses none.
bool span_of(const morphology::Edge& e, const Vec3& centre, double step, std::size_t count, EdgeSpan& span) {
  const double d1 = distance(e.position1, centre);
  const double d2 = distance(e.position2, centre);
  // fmin/fmax pass over a NaN end, so the share of a crossing edge stays defined.
  span.dmin = std::fmin(d1, d2);
  span.dmax = std::fmax(d1, d2);
  if (std::isnan(span.dmin)) return false;
  span.length = distance(e.position1, e.position2);
  const bool one_end_nan = std::isnan(d1) || std::isnan(d2);
  span.cross_from = first_sphere_beyond(span.dmin, step, count);
  span.cross_to = one_end_nan ? count : first_sphere_beyond(span.dmax, step, count);
  span.whole_beyond = !one_end_nan;
  return true;
}

double enclosed_share(const EdgeSpan& span, double radius) {
  return std::fmin((radius - span.dmin) / (span.dmax - span.dmin), 1.0) * span.length;
}

// Every edge against every sphere it can reach, each sphere's length summed in edge order.
void fill_direct(const morphology::Dendrite& tree, const Vec3& centre, double step, ShollProfile& profile) {
  const std::size_t n = profile.bins.size();
  for (const morphology::Edge& e : tree.edges) {
    EdgeSpan span;
    if (!span_of(e, centre, step, n, span)) continue;
    for (std::size_t i = span.cross_from; i < n; ++i) {
      ShollBin& bin = profile.bins[i];
      if (i < span.cross_to) {
        ++bin.intersections;
        bin.cumulative_length += enclosed_share(span, bin.radius);
      } else if (span.whole_beyond) {
        bin.cumulative_length += span.length;
      }
    }
  }
}

// Crossings one by one; a wholly enclosed edge adds its length once, at the first sphere that encloses
// it, and a running sum carries it to every larger sphere.
void fill_by_spans(const morphology::Dendrite& tree, const Vec3& centre, double step, ShollProfile& profile) {
  const std::size_t n = profile.bins.size();
  std::vector<double> enclosed_from(n, 0.0);
  for (const morphology::Edge& e : tree.edges) {
    EdgeSpan span;
    if (!span_of(e, centre, step, n, span)) continue;
    for (std::size_t i = span.cross_from; i < span.cross_to; ++i) {
      ShollBin& bin = profile.bins[i];
      ++bin.intersections;
      bin.cumulative_length += enclosed_share(span, bin.radius);
    }
    if (span.whole_beyond && span.cross_to < n) enclosed_from[span.cross_to] += span.length;
  }
  double enclosed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    enclosed += enclosed_from[i];
    profile.bins[i].cumulative_length += enclosed;
  }
}

}  // namespace

morphology::Result<ShollProfile> sholl_analysis(const morphology::Dendrite& tree, const Vec3& centre,
                                                double step, std::optional<double> max_radius) {
  auto spheres = spheres_for(tree, centre, step, max_radius, kMaxShollBins,
                             max_radius ? "; use a larger step or a smaller maximum radius"
                                        : "; use a larger step or a maximum radius");
  if (!spheres) return std::unexpected(std::move(spheres.error()));
  const std::size_t n = spheres->count;

  ShollProfile profile;
  profile.centre = centre;
  profile.step = step;
  profile.bins.resize(n);
  for (std::size_t i = 0; i < n; ++i) profile.bins[i].radius = sphere_radius(i, step);

  if (static_cast<double>(tree.edges.size()) * static_cast<double>(n) <= kDirectPairs) {
    fill_direct(tree, centre, step, profile);
  } else {
    fill_by_spans(tree, centre, step, profile);
  }

  std::size_t best = 0;
  LogLogFit fit;
  for (std::size_t i = 0; i < n; ++i) {
    const ShollBin& bin = profile.bins[i];
    if (bin.intersections >= profile.bins[best].intersections) best = i;  // ties: last wins
    fit.add(bin.radius, bin.intersections);
  }
  profile.max_intersections = profile.bins[best].intersections;
  profile.critical_radius = profile.bins[best].radius;
  profile.enclosing_radius = spheres->radius;
  profile.regression_coefficient = fit.slope();
  return profile;
}

morphology::Result<ShollSummary> sholl_summary(const morphology::Dendrite& tree, const Vec3& centre,
                                               double step, std::optional<double> max_radius) {
  auto spheres = spheres_for(tree, centre, step, max_radius, kMaxShollSpheres, "");
  if (!spheres) return std::unexpected(std::move(spheres.error()));
  const std::size_t n = spheres->count;

  // The crossing count changes only where a span begins or ends: walk those points in order and
  // visit a sphere only where the count is above 0 (every such sphere holds a crossing).
  std::vector<std::pair<std::size_t, int>> changes;
  for (const morphology::Edge& e : tree.edges) {
    EdgeSpan span;
    if (!span_of(e, centre, step, n, span) || span.cross_from >= span.cross_to) continue;
    changes.emplace_back(span.cross_from, 1);
    changes.emplace_back(span.cross_to, -1);
  }
  std::sort(changes.begin(), changes.end());

  ShollSummary summary;
  std::size_t best = 0;
  LogLogFit fit;
  std::uint64_t count = 0;
  std::size_t from = 0;
  auto run_until = [&](std::size_t to) {  // spheres [from, to) all hold `count` crossings
    if (to <= from) return;
    if (count >= summary.max_intersections) {  // ties: last wins
      summary.max_intersections = count;
      best = to - 1;
    }
    if (count > 0) {
      for (std::size_t i = from; i < to; ++i) fit.add(sphere_radius(i, step), count);
    }
    from = to;
  };
  for (const auto& [at, delta] : changes) {
    run_until(at);
    count = delta > 0 ? count + 1 : count - 1;
  }
  run_until(n);

  summary.critical_radius = sphere_radius(best, step);
  summary.enclosing_radius = spheres->radius;
  summary.regression_coefficient = fit.slope();
  return summary;
}

}  // namespace selvane::analysis
