/*
 * Tests the hexagon-plot geometry. norm_polar2 normalises an eigenvalue triple, and
 * norm_polar2_sixfold places it as six points. boxplot_stats and eigen_boxplot_stats give
 * five-number summaries per eigenvalue rank. boxplot_intersection_polar turns the box between the
 * quartiles into a convex polygon of mapped triples. Expected values are worked triples checked to
 * 1e-12.
 */
#include "plots/hexplot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace selvane::plots {
namespace {

constexpr double kTol = 1e-12;
// The twelve-decimal height the code stores, which the sixfold test compares exactly.
constexpr double K = 0.866025403784;

void expect_xy(const HexXY& actual, double x, double y) {
  EXPECT_NEAR(actual.x, x, kTol);
  EXPECT_NEAR(actual.y, y, kTol);
}

TEST(NormPolar2, BranchesAndWorkedTriples) {
  struct Case {
    double a, b, c;
    std::array<double, 3> f;
  };
  // Each row gives a triple and its expected normalised values. Only squares enter, so (-2, 1,
  // -0.0) gives the same result as (2, 1, 0).
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0}},           // below the 1e-30 guard
      {1, 1, 1, {0, 0, 0}},           // isotropic
      {1, 0, 0, {1, -0.5, -0.5}},     // one non-zero value: the degenerate branch
      {2, 1, 0, {0.8, 0.2, -1}},      // general branch
      {-2, 1, -0.0, {0.8, 0.2, -1}},  // only squares enter
  };
  for (const Case& c : cases) {
    const auto f = norm_polar2(c.a, c.b, c.c);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], c.f[i], kTol) << c.a << "," << c.b << "," << c.c;
  }
}

TEST(NormPolar2Sixfold, PointOrderAndTheStoredConstant) {
  const auto p = norm_polar2_sixfold(1, 0, 0);
  // For (1, 0, 0) the six points come in equal pairs; the first of the six is hex_point of the
  // triple.
  expect_xy(p[0], 0, K);
  expect_xy(p[1], 0, K);
  expect_xy(p[2], -0.75, -0.433012701892);
  expect_xy(p[3], 0.75, -0.433012701892);
  expect_xy(p[4], -0.75, -0.433012701892);
  expect_xy(p[5], 0.75, -0.433012701892);

  const auto q = norm_polar2_sixfold(2, 1, 0);
  expect_xy(q[0], -0.6, 0.692820323027);
  expect_xy(q[4], -0.3, -0.866025403784);
  // The height is the twelve-decimal constant, not sqrt(3)/2 to full precision.
  EXPECT_EQ(q[4].y, -0.866025403784);
  EXPECT_EQ(hex_point(2, 1, 0), q[0]);
  // The isotropic triple puts all six points at the origin.
  for (const HexXY& z : norm_polar2_sixfold(1, 1, 1)) expect_xy(z, 0, 0);
}

TEST(BoxplotStats, QuantilesInterpolateBetweenRanks) {
  // Quantiles interpolate linearly between sorted ranks. For four values q1 sits at position 0.25
  // * 3 = 0.75, giving 1.75; the median at 1.5 gives 2.5; q3 at 2.25 gives 3.25. An empty list
  // gives zeros.
  const auto four = boxplot_stats({1, 2, 3, 4});
  EXPECT_DOUBLE_EQ(four.min, 1);
  EXPECT_DOUBLE_EQ(four.q1, 1.75);
  EXPECT_DOUBLE_EQ(four.median, 2.5);
  EXPECT_DOUBLE_EQ(four.q3, 3.25);
  EXPECT_DOUBLE_EQ(four.max, 4);
  const auto one = boxplot_stats({5});
  for (double v : {one.min, one.q1, one.median, one.q3, one.max}) EXPECT_EQ(v, 5);
  const auto none = boxplot_stats({});
  for (double v : {none.min, none.q1, none.median, none.q3, none.max}) EXPECT_EQ(v, 0);
}

TEST(EigenBoxplotStats, RanksEachSampleBeforeListing) {
  // Fields are {metadata, e1, e2, e3}. Values are sorted per sample first, so rank 1 takes 0.5
  // from the second column and rank 3 takes 0.2.
  const auto one = eigen_boxplot_stats({{{}, 0.2, 0.5, 0.3}});
  EXPECT_EQ(one.e1.min, 0.5);
  EXPECT_EQ(one.e1.max, 0.5);
  EXPECT_EQ(one.e2.median, 0.3);
  EXPECT_EQ(one.e3.q3, 0.2);

  // Six copies of two triples: the rank-1 list holds six 0.4 and six 0.6, so q1 is 0.4, not 0.45.
  std::vector<EigenSample> samples;
  for (int i = 0; i < 6; ++i) {
    samples.push_back({{}, 0.4, 0.35, 0.25});
    samples.push_back({{}, 0.6, 0.3, 0.1});
  }
  // With 12 sorted rank-1 values, q1 sits at 0.25 * 11 = 2.75, between two 0.4s. With just two
  // samples it sits at 0.25, so q1 = 0.4 + 0.25 * 0.2 = 0.45.
  EXPECT_DOUBLE_EQ(eigen_boxplot_stats(samples).e1.q1, 0.4);
  EXPECT_DOUBLE_EQ(eigen_boxplot_stats({samples[0], samples[1]}).e1.q1, 0.45);
}

// Builds stats where each rank has min = q1 and q3 = max, with the median midway, so the box's
// bounds are exactly lower and upper.
BoxPlotStats quartile_box(std::array<double, 3> lower, std::array<double, 3> upper) {
  BoxPlotStats s;
  BoxPlotFiveNumber* ranks[3] = {&s.e1, &s.e2, &s.e3};
  for (int i = 0; i < 3; ++i) {
    ranks[i]->min = ranks[i]->q1 = lower[i];
    ranks[i]->median = (lower[i] + upper[i]) / 2;
    ranks[i]->q3 = ranks[i]->max = upper[i];
  }
  return s;
}

TEST(BoxplotIntersectionPolar, EqualQuartilesGiveTheOnePointOfTheTriple) {
  // Equal bounds collapse the box to one triple, so the polygon is its single point, and the input
  // stats come back with it.
  const auto polygon = boxplot_intersection_polar(quartile_box({0.6, 0.3, 0.1}, {0.6, 0.3, 0.1}));
  ASSERT_TRUE(polygon.valid);
  ASSERT_EQ(polygon.vertices.size(), 1u);
  expect_xy(polygon.vertices[0], hex_point(0.6, 0.3, 0.1).x, hex_point(0.6, 0.3, 0.1).y);
  EXPECT_EQ(polygon.stats.e1.q1, 0.6);
}

TEST(BoxplotIntersectionPolar, NoPositiveSmallestValueGivesNoPolygon) {
  // The smallest rank reaches only 0.0, which is not positive, so the result is marked invalid and
  // empty.
  const auto polygon = boxplot_intersection_polar(quartile_box({0.6, 0.3, -0.2}, {0.7, 0.4, 0.0}));
  EXPECT_FALSE(polygon.valid);
  EXPECT_TRUE(polygon.vertices.empty());
}

TEST(BoxplotIntersectionPolar, HullIsConvexCounterClockwiseFromItsLowestPointAndStaysInTheBox) {
  const std::array<double, 3> lo{0.45, 0.28, 0.15}, hi{0.60, 0.35, 0.22};
  const auto polygon = boxplot_intersection_polar(quartile_box(lo, hi));
  ASSERT_TRUE(polygon.valid);
  const auto& v = polygon.vertices;
  ASSERT_GE(v.size(), 3u);
  for (const HexXY& p : v) {
    // The first vertex has the lowest y, with ties going to the lower x.
    EXPECT_TRUE(v[0].y < p.y || (v[0].y == p.y && v[0].x <= p.x));
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    const HexXY& a = v[i];
    const HexXY& b = v[(i + 1) % v.size()];
    const HexXY& c = v[(i + 2) % v.size()];
    // A positive cross product for every consecutive triple means the hull turns left throughout:
    // strictly convex and counter-clockwise.
    EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0) << i;
  }
  // Every vertex is the point of a triple inside the box, so the hull lies inside the hull of the
  // box's own corner points: no vertex reaches beyond the extreme x of points of in-box triples.
  double min_x = 1e9, max_x = -1e9;
  // The 1e-9 slack keeps hi on the grid despite accumulated floating error. The 1e-3 margin below
  // allows for the grid's 0.005 step.
  for (double t1 = lo[0]; t1 <= hi[0] + 1e-9; t1 += 0.005) {
    for (double t2 = lo[1]; t2 <= hi[1] + 1e-9; t2 += 0.005) {
      for (double t3 = lo[2]; t3 <= hi[2] + 1e-9; t3 += 0.005) {
        const HexXY p = hex_point(t1, t2, t3);
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
      }
    }
  }
  for (const HexXY& p : v) {
    EXPECT_GE(p.x, min_x - 1e-3);
    EXPECT_LE(p.x, max_x + 1e-3);
  }
}

}  // namespace
}  // namespace selvane::plots
