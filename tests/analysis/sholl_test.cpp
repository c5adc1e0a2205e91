/*
 * Tests Sholl analysis, which counts, for spheres around a centre at every multiple of the step,
 * how many edges cross each sphere and how much edge length lies inside it, then derives the
 * maximum count, critical radius, enclosing radius and regression coefficient. Small hand-built
 * trees pin down boundary cases (an end lying on a sphere, a chord, NaN ends, a maximum radius),
 * the validation messages and the bin limit. Random and real trees are checked against brute-force
 * counts taken straight from the definition. `sholl_summary` must reproduce the profile's summary
 * values bit for bit, including where the profile is refused.
 */
#include "analysis/sholl.h"

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "small_trees.h"
#include "swc_oracle.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using morphology::ErrorKind;
using morphology::Vec3;
using testing::make_tree;

constexpr Vec3 kOrigin{0, 0, 0};

// Records a non-fatal failure carrying the error's text when the analysis is refused, then hands
// back the profile.
ShollProfile run(const Dendrite& tree, double step, std::optional<double> max_radius = std::nullopt) {
  auto profile = sholl_analysis(tree, kOrigin, step, max_radius);
  EXPECT_TRUE(profile.has_value()) << profile.error().display();
  return *profile;
}

// A bare edge along +x from distance a to distance b; Sholl reads nothing else of an edge.
morphology::Edge radial_edge(double a, double b, double angle) {
  morphology::Edge e;
  // The edge lies on the ray at `angle` in the xy plane, so several edges can share the same
  // distances without overlapping; ids and quadrics keep their defaults.
  e.position1 = {a * std::cos(angle), a * std::sin(angle), 0};
  e.position2 = {b * std::cos(angle), b * std::sin(angle), 0};
  return e;
}

// A reach of 0 still yields one sphere at one step. With every count 0, the critical radius falls
// on that sphere while the enclosing radius stays 0.
TEST(ShollAnalysis, EmptyTreeHasOneEmptyBinAtOneStep) {
  const ShollProfile p = run(Dendrite{}, 10);
  ASSERT_EQ(p.bins.size(), 1u);
  EXPECT_EQ(p.bins[0].radius, 10);
  EXPECT_EQ(p.bins[0].intersections, 0u);
  EXPECT_EQ(p.bins[0].cumulative_length, 0);
  EXPECT_EQ(p.max_intersections, 0u);
  EXPECT_EQ(p.critical_radius, 10);
  EXPECT_EQ(p.enclosing_radius, 0);
  EXPECT_EQ(p.regression_coefficient, 0);
  EXPECT_EQ(p.step, 10);
}

TEST(ShollAnalysis, EndOnTheSphereCountsAsOutside) {
  // Root at the centre, then distance 25, then distance 30: R = 30, spheres at 10, 20, 30.
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 25, 0, 0}, {3, 2, 30, 0, 0}});
  // The reach is 30, so ceil(30 / 10) = 3 spheres. At radius 30 the far end at 30 is not inside,
  // so the length share is (30 - 25) / 5 = 1 of the 5-long edge, giving a total of 30.
  const ShollProfile p = run(tree, 10);
  ASSERT_EQ(p.bins.size(), 3u);
  EXPECT_EQ(p.bins[0].radius, 10);
  EXPECT_EQ(p.bins[2].radius, 30);
  // The edge 0..25 crosses 10 and 20; the edge 25..30 crosses only 30, where its far end lies.
  EXPECT_EQ(p.bins[0].intersections, 1u);
  EXPECT_EQ(p.bins[1].intersections, 1u);
  EXPECT_EQ(p.bins[2].intersections, 1u);
  EXPECT_DOUBLE_EQ(p.bins[0].cumulative_length, 10);
  EXPECT_DOUBLE_EQ(p.bins[1].cumulative_length, 20);
  EXPECT_DOUBLE_EQ(p.bins[2].cumulative_length, 30);
  EXPECT_EQ(p.max_intersections, 1u);
  EXPECT_EQ(p.critical_radius, 30);  // ties go to the largest radius
  EXPECT_EQ(p.enclosing_radius, 30);
}

// A reach of 25 rounds up to three spheres; the sphere at 30 encloses the whole 25 of length and
// is crossed by nothing. The enclosing radius reports the reach, not the last sphere.
TEST(ShollAnalysis, LastSphereMayLieBeyondTheTree) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 0, 25, 0}});
  const ShollProfile p = run(tree, 10);
  ASSERT_EQ(p.bins.size(), 3u);
  EXPECT_EQ(p.bins[2].radius, 30);
  EXPECT_EQ(p.bins[2].intersections, 0u);
  EXPECT_DOUBLE_EQ(p.bins[2].cumulative_length, 25);
  EXPECT_EQ(p.enclosing_radius, 25);
}

TEST(ShollAnalysis, MaximumRadiusCutsTheProfile) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 0, 0, 100}});
  // ceil(15 / 10) = 2 spheres. The sphere at 20 lies past the cut yet is still counted in full,
  // while the enclosing radius is clipped to 15.
  const ShollProfile p = run(tree, 10, 15.0);
  ASSERT_EQ(p.bins.size(), 2u);
  EXPECT_EQ(p.enclosing_radius, 15);
  EXPECT_EQ(p.bins[1].intersections, 1u);
  EXPECT_DOUBLE_EQ(p.bins[1].cumulative_length, 20);
}

TEST(ShollAnalysis, ChordThroughASphereDoesNotCrossIt) {
  Dendrite tree;
  morphology::Edge chord;
  chord.position1 = {-20, 5, 0};
  chord.position2 = {20, 5, 0};
  tree.edges.push_back(chord);
  // Both ends lie at sqrt(20² + 5²) ≈ 20.6. Crossings and enclosed length are judged from end
  // distances only, so the middle of the chord, which lies within 10 of the centre, adds nothing
  // until both ends fall inside the sphere at 30.
  const ShollProfile p = run(tree, 10, 30.0);
  EXPECT_EQ(p.bins[0].intersections, 0u);
  EXPECT_EQ(p.bins[0].cumulative_length, 0);
  EXPECT_EQ(p.bins[1].intersections, 0u);  // both ends at about 20.6
  EXPECT_EQ(p.bins[2].intersections, 0u);
  EXPECT_DOUBLE_EQ(p.bins[2].cumulative_length, 40);
}

TEST(ShollAnalysis, RegressionLeavesOutEmptyBins) {
  // Counts 1, 2, 0, 4 at radii 10, 20, 30, 40: ln(count) = ln(radius / 10), slope 1.
  Dendrite tree;
  tree.edges.push_back(radial_edge(5, 15, 0));
  tree.edges.push_back(radial_edge(15, 25, 0.5));
  tree.edges.push_back(radial_edge(15, 25, 1.0));
  for (int i = 0; i < 4; ++i) tree.edges.push_back(radial_edge(35, 45, 1.5 + i));
  // The bin at 30 has count 0, whose logarithm is undefined, so only the three non-empty bins
  // enter the fit.
  const ShollProfile p = run(tree, 10, 40.0);
  ASSERT_EQ(p.bins.size(), 4u);
  EXPECT_EQ(p.bins[0].intersections, 1u);
  EXPECT_EQ(p.bins[1].intersections, 2u);
  EXPECT_EQ(p.bins[2].intersections, 0u);
  EXPECT_EQ(p.bins[3].intersections, 4u);
  EXPECT_NEAR(p.regression_coefficient, 1.0, 1e-12);
  EXPECT_EQ(p.max_intersections, 4u);
  EXPECT_EQ(p.critical_radius, 40);
}

TEST(ShollAnalysis, SingleNonEmptyBinGivesNoSlope) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 15, 0, 0}});
  // Only the sphere at 10 is crossed; a single point gives no slope, so the coefficient stays 0
  // and the critical radius stays at 10.
  const ShollProfile p = run(tree, 10, 40.0);
  EXPECT_EQ(p.bins[0].intersections, 1u);
  EXPECT_EQ(p.regression_coefficient, 0);
  EXPECT_EQ(p.critical_radius, 10);
}

TEST(ShollAnalysis, StepsOutsideTheDomainAreRefusedWithTheirValue) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 15, 0, 0}});
  // The messages quote the offending value. The limit message ends "a maximum radius" when none
  // was given and "a smaller maximum radius" when one was. For example, 15 / 0.00001 = 1,500,000
  // spheres, over the 1,000,000 limit.
  const struct {
    double step;
    std::optional<double> max_radius;
    const char* message;
  } cases[] = {
      {0, std::nullopt, "Sholl step must be a positive finite number, got 0"},
      {-5, std::nullopt, "Sholl step must be a positive finite number, got -5"},
      {std::nan(""), std::nullopt, "Sholl step must be a positive finite number, got NaN"},
      {std::numeric_limits<double>::infinity(), std::nullopt,
       "Sholl step must be a positive finite number, got inf"},
      {0.00001, std::nullopt,
       "Sholl step 0.00001 with radius 15 needs 1500000 spheres, more than the limit of 1000000; use a larger step "
       "or a maximum radius"},
      {10, std::numeric_limits<double>::infinity(),
       "Sholl step 10 with radius inf needs inf spheres, more than the limit of 1000000; use a larger step or a "
       "smaller maximum radius"},
  };
  for (const auto& c : cases) {
    const auto p = sholl_analysis(tree, kOrigin, c.step, c.max_radius);
    ASSERT_FALSE(p.has_value()) << c.message;
    EXPECT_EQ(p.error().kind, ErrorKind::Validation);
    EXPECT_EQ(p.error().message, c.message);
  }
}

TEST(ShollAnalysis, ExactlyTheBinLimitIsAccepted) {
  // A step of 1 up to radius kMaxShollBins needs exactly kMaxShollBins spheres; the limit is
  // inclusive.
  const auto p = sholl_analysis(Dendrite{}, kOrigin, 1, static_cast<double>(kMaxShollBins));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->bins.size(), kMaxShollBins);
}

TEST(ShollAnalysis, NonPositiveOrNaNMaximumRadiusGivesOneBin) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 15, 0, 0}});
  // Neither a negative nor a NaN cut is refused; each still leaves the single sphere at one step.
  EXPECT_EQ(run(tree, 10, -3.0).bins.size(), 1u);
  EXPECT_EQ(run(tree, 10, std::nan("")).bins.size(), 1u);
}

TEST(ShollAnalysis, NaNPositionsAreSkippedForTheRadius) {
  const Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, std::nan(""), 0, 0}, {3, 1, 0, 12, 0}});
  // The NaN sample is ignored when the reach is found, so the reach is 12 and ceil(12 / 10) = 2
  // spheres.
  const ShollProfile p = run(tree, 10);
  EXPECT_EQ(p.enclosing_radius, 12);
  ASSERT_EQ(p.bins.size(), 2u);
  // A NaN end is inside no sphere, so its edge counts as crossing every sphere its other end is in.
  EXPECT_EQ(p.bins[0].intersections, 2u);
  EXPECT_EQ(p.bins[1].intersections, 1u);
}

// Every edge against every sphere, straight from the definition: the oracle for the profile.
void expect_matches_brute_force(const Dendrite& tree, const Vec3& centre, const ShollProfile& p) {
  // Plain Euclidean distance, kept independent of the library's own point helpers.
  const auto dist = [](const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
  };
  for (const ShollBin& bin : p.bins) {
    std::uint64_t crossings = 0;
    double inside = 0;
    for (const auto& e : tree.edges) {
      const double d1 = dist(e.position1, centre), d2 = dist(e.position2, centre);
      const double len = dist(e.position1, e.position2);
      // An edge crosses a sphere when exactly one end is strictly inside it. The enclosed part is
      // the share of the gap between the two end distances that lies below the radius, capped at
      // 1. For example, ends at 25 and 30 with radius 30 give (30 - 25) / 5 = 1 of the length.
      if ((d1 < bin.radius) != (d2 < bin.radius)) {
        ++crossings;
        inside += std::min((bin.radius - std::min(d1, d2)) / std::abs(d2 - d1), 1.0) * len;
      } else if (d1 < bin.radius) {
        inside += len;
      }
    }
    EXPECT_EQ(bin.intersections, crossings) << "radius " << bin.radius;
    EXPECT_NEAR(bin.cumulative_length, inside, 1e-9 * (1 + inside)) << "radius " << bin.radius;
  }
}

TEST(ShollAnalysis, RandomTreeMatchesBruteForce) {
  // Fixed seed, so the tree is the same every run. Each node hangs from one of the previous 20
  // nodes and is offset by up to 6 on each axis, and the centre sits on the root.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> step(-6, 6);
  std::vector<testing::Node> nodes{{0, -1, 3, -2, 1}};
  for (int i = 1; i < 600; ++i) {
    const auto& parent = nodes[std::uniform_int_distribution<int>(std::max(0, i - 20), i - 1)(rng)];
    nodes.push_back({i, parent.id, parent.x + step(rng), parent.y + step(rng), parent.z + step(rng)});
  }
  const Dendrite tree = make_tree(nodes);
  // The finest step puts edges x spheres past the point where wholly enclosed edges are carried
  // outwards by a running sum instead of being added to every sphere.
  for (double s : {0.7, 3.0, 10.0, 0.002}) {
    const Vec3 centre{3, -2, 1};
    const auto p = sholl_analysis(tree, centre, s, std::nullopt);
    ASSERT_TRUE(p.has_value());
    expect_matches_brute_force(tree, centre, *p);
  }
}

TEST(ShollAnalysis, RealFilesMatchABruteForceCountOfCrossings) {
  for (const std::string& file : testing::well_formed_files()) {
    const std::string path = testing::data_path(file);
    const auto tree = morphology::load_swc_dendrite(path);
    ASSERT_TRUE(tree.has_value()) << file;
    // Independent of the tree model: the samples themselves, centred on the first root sample.
    const auto samples = testing::read_raw_swc(path);
    testing::RawSample centre{};
    for (const auto& s : samples) {
      if (s.parent == -1) {
        centre = s;
        break;
      }
    }
    double reach = 0;
    for (const auto& s : samples) reach = std::max(reach, testing::raw_distance(s, centre));
    const auto p = sholl_analysis(*tree, {centre.x, centre.y, centre.z}, 10, std::nullopt);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->bins.size(), std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(reach / 10))))
        << file;
    std::map<long, std::size_t> at;
    // Maps sample ids to indices so each child can look up its parent's distance.
    for (std::size_t i = 0; i < samples.size(); ++i) at[samples[i].id] = i;
    for (const ShollBin& bin : p->bins) {
      std::uint64_t crossings = 0;
      for (const auto& s : samples) {
        if (s.parent == -1) continue;
        const bool in_child = testing::raw_distance(s, centre) < bin.radius;
        const bool in_parent = testing::raw_distance(samples[at.at(s.parent)], centre) < bin.radius;
        if (in_child != in_parent) ++crossings;
      }
      EXPECT_EQ(bin.intersections, crossings) << file << " radius " << bin.radius;
    }
    // The last sphere encloses every sample, so its cumulative length must equal the raw total
    // length.
    EXPECT_NEAR(p->bins.back().cumulative_length, testing::raw_totals(samples).total_length, 1e-6) << file;
  }
}

void expect_same_summary(const ShollProfile& p, const ShollSummary& s, const std::string& what) {
  EXPECT_EQ(s.max_intersections, p.max_intersections) << what;
  EXPECT_EQ(s.critical_radius, p.critical_radius) << what;
  EXPECT_EQ(s.enclosing_radius, p.enclosing_radius) << what;
  // Exact equality: the summary must compute the slope in the same order of operations as the
  // profile does.
  EXPECT_EQ(s.regression_coefficient, p.regression_coefficient) << what;  // bit for bit
}

TEST(ShollSummary, EqualsTheProfilesSummaryBitForBit) {
  for (const std::string& file : testing::well_formed_files()) {
    const auto tree = morphology::load_swc_dendrite(testing::data_path(file));
    ASSERT_TRUE(tree.has_value()) << file;
    // Centres on the first vertex, or on the origin for an empty tree. Steps of 10 and 0.37, each
    // with and without a 55.5 cut, exercise both coarse and fine sphere spacing.
    const Vec3 centre = tree->vertices.empty() ? kOrigin
                                               : Vec3{tree->vertices[0].x(), tree->vertices[0].y(), tree->vertices[0].z()};
    for (double step : {10.0, 0.37}) {
      for (std::optional<double> max_radius : {std::optional<double>{}, std::optional<double>{55.5}}) {
        const auto p = sholl_analysis(*tree, centre, step, max_radius);
        const auto s = sholl_summary(*tree, centre, step, max_radius);
        ASSERT_TRUE(p.has_value() && s.has_value()) << file;
        expect_same_summary(*p, *s, file + " step " + std::to_string(step));
      }
    }
  }
  // Gaps with no crossing between runs, ties, a NaN end, a chord and an empty tree.
  Dendrite tree;
  tree.edges.push_back(radial_edge(5, 15, 0));
  tree.edges.push_back(radial_edge(15, 25, 0.5));
  tree.edges.push_back(radial_edge(15, 25, 1.0));
  tree.edges.push_back(radial_edge(55, 75, 1.0));
  tree.edges.push_back(radial_edge(56, 74, 2.0));
  morphology::Edge nan_end = radial_edge(33, 40, 0);
  nan_end.position2 = {std::nan(""), 0, 0};
  tree.edges.push_back(nan_end);
  for (const auto& [t, max_radius] : {std::pair{tree, 100.0}, std::pair{Dendrite{}, 30.0}}) {
    const auto p = sholl_analysis(t, kOrigin, 10, max_radius);
    const auto s = sholl_summary(t, kOrigin, 10, max_radius);
    ASSERT_TRUE(p.has_value() && s.has_value());
    expect_same_summary(*p, *s, "small tree");
  }
  // The summary keeps no bins, so its limit lies far beyond the profile's.
  const Dendrite reach = make_tree({{1, -1, 0, 0, 0}, {2, 1, 3e7, 0, 0}});
  EXPECT_FALSE(sholl_analysis(reach, kOrigin, 10, std::nullopt).has_value());
  const auto far = sholl_summary(reach, kOrigin, 10, std::nullopt);
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->max_intersections, 1u);
  EXPECT_EQ(far->critical_radius, 3e7);
}

}  // namespace
}  // namespace selvane::analysis
