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

  const Eigenvalues l = eigenvalues(diag(1, 2, 4));
  EXPECT_NEAR(l[0], 4, 4e-15);
  EXPECT_NEAR(l[1], 2, 4e-15);
  EXPECT_NEAR(l[2], 1, 4e-15);

  const Eigenvalues complement = eigenvalues(diag(1, 1, 0));
  EXPECT_NEAR(complement[0], 1, 1e-15);
  EXPECT_NEAR(complement[1], 1, 1e-15);
  EXPECT_NEAR(complement[2], 0, 1e-15);

  const Eigenvalues direction = eigenvalues(diag(0, 0, 1));
  EXPECT_NEAR(direction[0], 1, 1e-15);
  EXPECT_NEAR(direction[1], 0, 1e-15);
  EXPECT_NEAR(direction[2], 0, 1e-15);

  // T^3 and T*C overflow, so q is NaN while p is finite and negative: the quotient h / r^3 is NaN
  // and is raised to -1 by the clamp (lower bound first), which still gives the exact triple.
  const Eigenvalues huge = eigenvalues(diag(1e103, -1e103, 1e103));
  EXPECT_NEAR(huge[0] / 1e103, 1, 1e-12);
  EXPECT_NEAR(huge[1] / 1e103, 1, 1e-12);
  EXPECT_NEAR(huge[2] / 1e103, -1, 1e-12);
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
            "Matrix is not symmetric: m[0][1] = -392352.896353123, m[1][0] = -392352.6 (diff = 0.2963531230343506)");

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

// The closed form against Eigen's iterative solver on random symmetric matrices of several scales.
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
      ASSERT_LE(std::abs(l[k] - expected(2 - k)), 1e-9 * magnitude)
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
      // Two eigenvalues that meet at zero are within the solver's error of it, which is there about
      // sqrt(eps) x the largest: 1e-6 beside 0 is such a pair at 8800 ...
      {{8800, 0, 1e-6}, {8800 / (8800 + 1e-6), 0, 1e-6 / (8800 + 1e-6)}, 0, 1, 0, 8800 + 1e-6},
      // ... while beside 1 it stands apart, and above 1e-10 x 8800 it is an eigenvalue.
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

// The direction quadric of one edge, or of a straight run, has rank one: eigenvalues L, 0, 0. The
// closed form leaves a pair of about +-4e-9 L on the double zero; the shape measures read it as the
// zeros it is, at every size and direction (the edges of the shared data hold such directions).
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
