#include "morphology/quadric.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "morphology/neuron.h"
#include "morphology/tree.h"

namespace selvane::morphology {
namespace {

Mat3 diag(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

Eigenvalues eigenvalues(const Mat3& m) {
  auto result = symmetric_eigenvalues_3x3(m);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return result.value_or(Eigenvalues{});
}

TEST(SymmetricEigenvalues, ClosedFormCases) {
  EXPECT_EQ(eigenvalues(diag(1, 1, 1)), (Eigenvalues{1, 1, 1}));
  EXPECT_EQ(eigenvalues(zero_matrix()), (Eigenvalues{0, 0, 0}));

  // Diagonal matrices come out exact, equal pairs as equal values: the complement and direction
  // quadrics of an edge along an axis, a straight chain's complement quadric.
  EXPECT_EQ(eigenvalues(diag(1, 2, 4)), (Eigenvalues{4, 2, 1}));
  EXPECT_EQ(eigenvalues(diag(1, 1, 0)), (Eigenvalues{1, 1, 0}));
  EXPECT_EQ(eigenvalues(diag(0, 0, 1)), (Eigenvalues{1, 0, 0}));
  EXPECT_EQ(eigenvalues(diag(0, 10, 10)), (Eigenvalues{10, 10, 0}));
  EXPECT_EQ(eigenvalues(diag(-3, 2.5e-7, 7e6)), (Eigenvalues{7e6, 2.5e-7, -3}));

  // Entries whose cubes pass the range of double still give their eigenvalues.
  const Eigenvalues huge = eigenvalues(diag(1e103, -1e103, 1e103));
  EXPECT_NEAR(huge[0] / 1e103, 1, 1e-12);
  EXPECT_NEAR(huge[1] / 1e103, 1, 1e-12);
  EXPECT_NEAR(huge[2] / 1e103, -1, 1e-12);
}

// Rank-deficient and near-double-root quadrics at sizes 1e-6 to 1e6, against numpy's eigvalsh (LAPACK)
// on the same matrices: the closed form alone was off by up to sqrt(eps) x the largest where two
// eigenvalues meet, enough to lose a noisy straight run's smallest eigenvalues (1e-9 x the largest).
TEST(SymmetricEigenvalues, WithinAFewRoundingsOfTheLargestAgainstNumpy) {
  struct Case {
    std::array<double, 6> upper;  // m00, m01, m02, m11, m12, m22
    Eigenvalues expected;
  } cases[] = {
      {{2.5403225806451607e-06, -5.927419354838708e-06, 1.6935483870967742e-06, 1.383064516129032e-05,
        -3.951612903225807e-06, 1.1290322580645164e-06},
       {1.7500000000000002e-05, 1.3478209025211183e-21, -7.727148163966837e-23}},  // straight x 1e-6
      {{1.1190915667149322e-05, -2.6354075214644653e-06, -1.173418076000798e-06, 2.491738745746221e-05,
        3.402183646392763e-05, 4.699179107189931e-05},
       {7.182498450456658e-05, 1.1275109691944265e-05, 1.4052144246050834e-20}},  // planar x 1e-6
      {{3.919239441832685e-06, -9.14502241524372e-06, 2.6128971853977805e-06, 2.133869022773807e-05,
        -6.096847133036309e-06, 1.7419787951498002e-06},
       {2.6999908367275963e-05, 5.956771651743928e-14, 3.7876881918991916e-14}},  // noisy straight x 1e-6
      {{2.7225300680881223e-06, 6.086544561116616e-07, -3.2785675783381374e-07, 1.2150675076135343e-06,
        -1.1584789125044853e-07, 1.0624024252983438e-06},
       {3e-06, 1.000000001e-06, 1e-06}},  // near-double x 1e-6
      {{8.612650342415126e-07, 3.0432722775160047e-07, -1.6392837844430693e-07, 1.0753375443354031e-07,
        -5.792394606004143e-08, 3.120121432494713e-08},
       {1.0000000000000002e-06, 2.000000005653692e-15, 9.999999634967538e-16}},  // near-double at 0 x 1e-6
      {{2.540322580645161, -5.927419354838709, 1.6935483870967745, 13.830645161290319, -3.951612903225806,
        1.1290322580645162},
       {17.5, -2.220446049250313e-16, -4.440892098500626e-16}},  // straight x 1
      {{16.397827107204645, 2.285988141154858, 6.8189451087605555, 15.866898602717589, 22.545356535142176,
        32.828316322977585},
       {49.8645348764264, 15.228507156473377, -1.1726256508512924e-15}},  // planar x 1
      {{3.9192678761402613, -9.145036233096903, 2.612906329817612, 21.338599885203323, -6.096833403832892,
        1.7419783193982024},
       {26.999845994103296, 5.5958388110611566e-08, 3.0680118374543026e-08}},  // noisy straight x 1
      {{2.722530068088122, 0.6086544561116616, -0.32785675783381385, 1.2150675076135344, -0.11584789125044853,
        1.062402425298344},
       {3.0, 1.0000000009999999, 1.0000000000000002}},  // near-double x 1
      {{0.8612650342415127, 0.3043272277516004, -0.16392837844430694, 0.10753375443354031,
        -0.057923946060041434, 0.03120121432494713},
       {1.0000000000000002, 1.999999999031964e-09, 9.99999990422709e-10}},  // near-double at 0 x 1
      {{2540322.580645161, -5927419.35483871, 1693548.387096774, 13830645.161290323, -3951612.903225806,
        1129032.2580645161},
       {17500000.0, 8.137795605266432e-10, -3.4811827321890437e-10}},  // straight x 1e6
      {{16528865.311368342, -496750.1980623433, 2983150.349661934, 16558839.095794883, 22887998.70014571,
        32451809.38346059},
       {48875926.54421085, 16663587.24641297, 4.190951585769653e-09}},  // planar x 1e6
      {{3919585.060314268, -9145298.105346661, 2612991.135757343, 21338095.517891124, -6096712.520715509,
        1741950.449805151},
       {26999630.85096103, 0.12887988635866565, 0.04816963351202543}},  // noisy straight x 1e6
      {{2722530.068088122, 608654.4561116616, -327856.7578338139, 1215067.5076135346, -115847.89125044853,
        1062402.4252983439},
       {3000000.0, 1000000.0010000006, 1000000.0000000002}},  // near-double x 1e6
      {{861265.0342415127, 304327.22775160044, -163928.37844430693, 107533.7544335403, -57923.94606004143,
        31201.21432494713},
       {1000000.0, 0.0019999999665445693, 0.0009999999410897752}},  // near-double at 0 x 1e6
  };
  for (const Case& c : cases) {
    const auto& u = c.upper;
    const Eigenvalues l = eigenvalues({u[0], u[1], u[2], u[1], u[3], u[4], u[2], u[4], u[5]});
    const double tolerance = 8 * std::numeric_limits<double>::epsilon() * c.expected[0];
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(l[k], c.expected[k], tolerance)
          << "eigenvalue " << k << " of the case of " << c.expected[0];
    }
  }
}

TEST(SymmetricEigenvalues, AsymmetryMessage) {
  Mat3 m = zero_matrix();
  m[1] = 2e-10;  // m[0][1]
  auto result = symmetric_eigenvalues_3x3(m);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Validation);
  EXPECT_EQ(result.error().display(),
            "Validation error: Matrix is not symmetric: m[0][1] = 0.0000000002, m[1][0] = 0 "
            "(diff = 0.0000000002)");

  m[1] = 1e-10;  // a difference of exactly the tolerance passes
  EXPECT_TRUE(symmetric_eigenvalues_3x3(m).has_value());

  // Only the first asymmetric pair in the order (0,1), (0,2), (1,2) is reported.
  Mat3 two = diag(1, 1, 1);
  two[5] = 3;  // m[1][2]
  two[2] = 2;  // m[0][2]
  EXPECT_EQ(symmetric_eigenvalues_3x3(two).error().message,
            "Matrix is not symmetric: m[0][2] = 2, m[2][0] = 0 (diff = 2)");
  EXPECT_EQ(symmetric_eigen3(two).error().message, symmetric_eigenvalues_3x3(two).error().message);

  // The tolerance is relative to the largest entry beyond 1: the rounding of a sum of a cell in
  // nanometres passes, a real asymmetry of the same size does not.
  Mat3 large = diag(2e9, 1e9, 1e9);
  large[1] = -392352.896353123;
  large[3] = -392352.8963531231;
  EXPECT_TRUE(symmetric_eigenvalues_3x3(large).has_value());
  large[3] = -392352.6;
  EXPECT_EQ(symmetric_eigenvalues_3x3(large).error().message,
            "Matrix is not symmetric: m[0][1] = -392352.896353123, m[1][0] = -392352.6 (diff = "
            "0.2963531230343506)");

  // NaN entries are not rejected: a NaN difference passes the test.
  Mat3 nan = diag(1, 2, 3);
  nan[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(symmetric_eigenvalues_3x3(nan).has_value());
}

TEST(SymmetricEigen3, DiagonalGivesAxesAndZeroGivesDefault) {
  auto d = symmetric_eigen3(diag(3, 1, 2));
  ASSERT_TRUE(d.has_value());
  const Vec3 axes[3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::abs(d->vectors[k][i]), axes[k][i], 1e-15);
  }
  auto zero = symmetric_eigen3(zero_matrix());
  ASSERT_TRUE(zero.has_value());
  for (const Vec3& v : zero->vectors) EXPECT_EQ(v, (Vec3{1, 0, 0}));
}

// The eigenvalues against Eigen's iterative solver on random symmetric matrices of several scales: within
// a few roundings of the largest, as the iteration gets them.
TEST(SymmetricEigen3, AgreesWithEigenOnRandomMatrices) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  const double scales[] = {1e-3, 1.0, 1e3, 1e6};
  int checked = 0;
  for (int n = 0; n < 4000; ++n) {
    const double scale = scales[n % 4];
    Mat3 m;
    for (int i = 0; i < 3; ++i) {
      for (int j = i; j < 3; ++j) m[3 * i + j] = m[3 * j + i] = scale * entry(rng);
    }
    // Every fourth matrix is positive semi-definite, like the quadric sums of real trees.
    if (n % 4 == 1) {
      Mat3 g{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) g[3 * i + j] += m[3 * k + i] * m[3 * k + j];
      m = g;
    }
    Eigen::Matrix3d e;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) e(i, j) = m[3 * i + j];
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> oracle(e);
    const Eigen::Vector3d expected = oracle.eigenvalues();  // ascending
    const double magnitude = std::max(1e-300, expected.cwiseAbs().maxCoeff());

    auto result = symmetric_eigen3(m);
    ASSERT_TRUE(result.has_value());
    const Eigenvalues& l = result->values;
    ASSERT_GE(l[0], l[1]);
    ASSERT_GE(l[1], l[2]);
    for (int k = 0; k < 3; ++k) {
      ASSERT_LE(std::abs(l[k] - expected(2 - k)), 8 * std::numeric_limits<double>::epsilon() * magnitude)
          << "matrix " << n << " eigenvalue " << k << ": " << l[k] << " vs " << expected(2 - k);
      const Vec3& v = result->vectors[k];
      ASSERT_NEAR((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2], 1.0, 1e-12);
      for (int i = 0; i < 3; ++i) {
        const double av = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
        ASSERT_LE(std::abs(av - l[k] * v[i]), 1e-8 * magnitude) << "A v = l v, matrix " << n;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 4000);
}

TEST(ShapeMeasures, TableWithGuards) {
  struct Case {
    Eigenvalues l;
    std::array<double, 3> normalized;
    double anisotropy, planarity, linearity, trace;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0},
      {{1, 1, 0}, {0.5, 0.5, 0}, 0, 0, 0.5, 2},  // |l3| <= 1e-10: no anisotropy
      {{1, 0, 0}, {1, 0, 0}, 0, 1, 0, 1},
      {{4, 2, 1}, {4.0 / 7, 2.0 / 7, 1.0 / 7}, 4, 2.0 / 7, 1.0 / 7, 7},
      {{1, 1, 1e-10},
       {1 / (2 + 1e-10), 1 / (2 + 1e-10), 1e-10 / (2 + 1e-10)},
       0,
       0,
       (1 - 1e-10) / (2 + 1e-10),
       2 + 1e-10},  // anisotropy guard at exactly 1e-10
      {{1, 1, 2e-10},
       {1 / (2 + 2e-10), 1 / (2 + 2e-10), 2e-10 / (2 + 2e-10)},
       5e9,
       0,
       (1 - 2e-10) / (2 + 2e-10),
       2 + 2e-10},
      // Above 1 in size the anisotropy guard is relative to the largest eigenvalue: what a straight
      // chain in nanometres leaves of its zero eigenvalues is rounding, and no anisotropy; the shape
      // is that of exact zeros (the normalised eigenvalues and the trace stay as computed).
      {{2e6, 0, -2.3e-10}, {2e6 / (2e6 - 2.3e-10), 0, -2.3e-10 / (2e6 - 2.3e-10)}, 0, 1, 0, 2e6 - 2.3e-10},
      // Within 16 roundings of the largest an eigenvalue is zero (what a rank-one quadric or a
      // straight run leaves of its zeros) ...
      {{8800, 2e-12, -1e-12},
       {8800 / (8800 + 1e-12), 2e-12 / (8800 + 1e-12), -1e-12 / (8800 + 1e-12)},
       0,
       1,
       0,
       8800 + 1e-12},
      // ... above it the quadric holds it: a noisy straight run's 3e-7 beside 30 is a shape.
      {{30, 9e-7, 3e-7},
       {30 / (30 + 1.2e-6), 9e-7 / (30 + 1.2e-6), 3e-7 / (30 + 1.2e-6)},
       30 / 3e-7,
       (30 - 9e-7) / (30 + 1.2e-6),
       6e-7 / (30 + 1.2e-6),
       30 + 1.2e-6},
      {{8800, 1, 1e-6},
       {8800 / (8801 + 1e-6), 1 / (8801 + 1e-6), 1e-6 / (8801 + 1e-6)},
       8800 / 1e-6,
       8799 / (8801 + 1e-6),
       (1 - 1e-6) / (8801 + 1e-6),
       8801 + 1e-6},
      {{-1, -1, -1}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 1, 0, 0, -3},  // negative trace: no planarity
      {{5e-11, 3e-11, 1e-11}, {0, 0, 0}, 0, 0, 0, 9e-11},        // tiny trace: all guarded
      {{2, 0, -2}, {0, 0, 0}, -1, 0, 0, 0},                      // zero sum, non-zero l3
  };
  for (const auto& c : cases) {
    const ShapeMeasures s = shape_measures(c.l);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s.normalized[i], c.normalized[i]) << c.l[0];
    EXPECT_DOUBLE_EQ(s.anisotropy, c.anisotropy) << c.l[0];
    EXPECT_DOUBLE_EQ(s.planarity, c.planarity) << c.l[0];
    EXPECT_DOUBLE_EQ(s.linearity, c.linearity) << c.l[0];
    EXPECT_DOUBLE_EQ(s.trace, c.trace) << c.l[0];
  }

  // NaN flows through: no guard's test holds for it, so nothing is replaced by 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ShapeMeasures n = shape_measures({nan, 1, 1});
  for (double v : n.normalized) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(n.anisotropy));
  EXPECT_TRUE(std::isnan(n.planarity));
  EXPECT_TRUE(std::isnan(n.linearity));
  EXPECT_TRUE(std::isnan(shape_measures({2, 1, nan}).anisotropy));
}

// The direction quadric of one edge, or of a straight run, has rank one: eigenvalues L, 0, 0. What
// the rounding leaves on the double zero reads as the zeros it is, at every size and direction (the
// edges of the shared data hold such directions).
TEST(ShapeMeasures, RankOneQuadricsAreExactlyLinear) {
  const Vec3 directions[] = {{0, 0, 1},    {1, 2, 3}, {0.3, -0.7, 0.2},
                             {-5, 0.1, 2}, {1, 1, 1}, {2.5, -1.25, 0.5}};
  const double lengths[] = {1e-3, 0.5, 2, 5, 2000, 1e6, 3e9};
  const int runs[] = {1, 28};  // one edge, and a straight line of equal edges
  for (const Vec3& d : directions) {
    const double norm = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
    for (const double length : lengths) {
      for (const int edges : runs) {
        Mat3 sum = zero_matrix();
        for (int k = 0; k < edges; ++k) {
          const Vec3 p1{k * length * d[0] / norm, k * length * d[1] / norm, k * length * d[2] / norm};
          const Vec3 p2{(k + 1) * length * d[0] / norm, (k + 1) * length * d[1] / norm,
                        (k + 1) * length * d[2] / norm};
          const Mat3 q = edge_quadrics(p1, p2).direction;
          for (int i = 0; i < 9; ++i) sum[i] += q[i];
        }
        auto info = quadric_eigenvalue_info(sum);
        ASSERT_TRUE(info.has_value());
        const std::string where = "direction " + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," +
                                  std::to_string(d[2]) + ", " + std::to_string(edges) + " x " +
                                  std::to_string(length);
        EXPECT_EQ(info->anisotropy, 0) << where;
        EXPECT_EQ(info->planarity, 1) << where;
        EXPECT_EQ(info->linearity, 0) << where;
      }
    }
  }

  // The axon of this file is one straight edge of length 5 (direction mode of its structure).
  auto cell =
      neuron_from_swc_file(std::filesystem::path(SELVANE_DATA_DIR) / "neurom/soma_bifurcating_soma.swc");
  ASSERT_TRUE(cell.has_value()) << cell.error().display();
  ASSERT_TRUE(cell->axon.has_value());
  auto axon = quadric_eigenvalue_info(cell->axon->direction_quadric_sum);
  ASSERT_TRUE(axon.has_value());
  EXPECT_NEAR(axon->eigenvalues[0], 5, 1e-14);
  EXPECT_EQ(axon->anisotropy, 0);
  EXPECT_EQ(axon->planarity, 1);
  EXPECT_EQ(axon->linearity, 0);

  // Near rank one with eigenvalues the solver does resolve keeps them: 1, 1e-6, 5e-7 turned in space.
  const double c = std::cos(0.7), s = std::sin(0.7);
  const Mat3 r{c, -s, 0, s * c, c * c, -s, s * s, s * c, c};  // two turns, about z then x
  const double values[3] = {1, 1e-6, 5e-7};
  Mat3 turned = zero_matrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) turned[3 * i + j] += r[3 * i + k] * values[k] * r[3 * j + k];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j) turned[3 * i + j] = turned[3 * j + i];
  auto near = quadric_eigenvalue_info(turned);
  ASSERT_TRUE(near.has_value());
  EXPECT_NEAR(near->anisotropy, 2e6, 2e6 * 1e-3);
  EXPECT_NEAR(near->linearity, 5e-7, 1e-9);
}

// A nearly straight run (0,0,0) -> (10,0,0) -> (20,3e-3,0) -> (30,3e-3,3e-3) keeps the small
// eigenvalues numpy finds (29.9999997, 9.0e-7, 3.0e-7) and the shape measures they give, and the
// complement quadric of a straight edge, diag(0, 10, 10), has an exactly equal pair.
TEST(ShapeMeasures, NearlyStraightRunsKeepTheirSmallEigenvaluesAndStraightOnesTheirEqualPair) {
  const Vec3 run[] = {{0, 0, 0}, {10, 0, 0}, {20, 3e-3, 0}, {30, 3e-3, 3e-3}};
  Mat3 sum = zero_matrix();
  for (int k = 0; k < 3; ++k) {
    const Mat3 q = edge_quadrics(run[k], run[k + 1]).direction;
    for (int i = 0; i < 9; ++i) sum[i] += q[i];
  }
  auto info = quadric_eigenvalue_info(sum);
  ASSERT_TRUE(info.has_value());
  const Eigenvalues numpy{29.999999700000025, 8.999999595000026e-07, 2.999999895000003e-07};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(info->eigenvalues[k], numpy[k], 8 * 30 * 2.3e-16) << k;
  EXPECT_NEAR(info->anisotropy, 100000002.5, 100);
  EXPECT_NEAR(info->linearity, 1.9999998400000142e-08, 1e-15);
  EXPECT_NEAR(info->planarity, 0.9999999300000051, 1e-15);

  const Mat3 complement = edge_quadrics({0, 0, 0}, {10, 0, 0}).complement;
  auto straight = quadric_eigenvalue_info(complement);
  ASSERT_TRUE(straight.has_value());
  EXPECT_EQ(straight->eigenvalues, (Eigenvalues{10, 10, 0}));
  EXPECT_EQ(straight->planarity, 0);
  EXPECT_EQ(straight->linearity, 0.5);
  EXPECT_EQ(straight->anisotropy, 0);
  // Each of the equal pair gets a vector of its plane, not the edge's own axis.
  auto vectors = symmetric_eigen3(complement);
  ASSERT_TRUE(vectors.has_value());
  for (int k = 0; k < 2; ++k) EXPECT_EQ(vectors->vectors[k][0], 0) << k;
  EXPECT_EQ(std::abs(vectors->vectors[2][0]), 1);
}

TEST(QuadricSummaries, ZeroComplementAndError) {
  auto zero = quadric_info(zero_matrix());
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->eigenvalues, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(zero->trace, 0);
  EXPECT_EQ(zero->frobenius_norm, 0);
  EXPECT_EQ(zero->anisotropy, 0);
  EXPECT_EQ(zero->planarity, 0);
  EXPECT_EQ(zero->linearity, 0);

  Mat3 m = {2, 1, 0, 1, 2, 0, 0, 0, 5};  // eigenvalues 5, 3, 1
  auto info = quadric_info(m);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->matrix[0], (std::array<double, 3>{2, 1, 0}));
  EXPECT_EQ(info->matrix[2], (std::array<double, 3>{0, 0, 5}));
  EXPECT_DOUBLE_EQ(info->frobenius_norm, std::sqrt(35.0));
  EXPECT_NEAR(info->eigenvalues[0] + info->eigenvalues[1] + info->eigenvalues[2], 1.0, 1e-15);
  EXPECT_NEAR(info->eigenvalues[0], 5.0 / 9, 1e-15);  // normalised, not raw
  EXPECT_NEAR(info->trace, 9, 1e-14);
  EXPECT_NEAR(info->planarity, 2.0 / 9, 1e-15);
  EXPECT_NEAR(info->linearity, 2.0 / 9, 1e-15);
  EXPECT_NEAR(info->anisotropy, 5, 1e-14);

  auto complement = quadric_eigenvalue_info(diag(1, 1, 0));
  ASSERT_TRUE(complement.has_value());
  EXPECT_NEAR(complement->eigenvalues[0], 1, 1e-15);
  EXPECT_NEAR(complement->eigenvalues[2], 0, 1e-15);
  EXPECT_NEAR(complement->normalized_eigenvalues[0], 0.5, 1e-15);
  EXPECT_EQ(complement->anisotropy, 0);
  EXPECT_NEAR(complement->planarity, 0, 1e-15);
  EXPECT_NEAR(complement->linearity, 0.5, 1e-15);
  EXPECT_NEAR(complement->trace, 2, 1e-15);

  Mat3 bad = zero_matrix();
  bad[1] = 2e-10;
  const std::string text =
      "Validation error: Matrix is not symmetric: m[0][1] = 0.0000000002, m[1][0] = 0 (diff = 0.0000000002)";
  EXPECT_EQ(quadric_info(bad).error(), text);
  EXPECT_EQ(quadric_eigenvalue_info(bad).error(), text);
}

}  // namespace
}  // namespace selvane::morphology
