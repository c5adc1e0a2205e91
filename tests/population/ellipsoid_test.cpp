#include "population/ellipsoid.h"

#include <cmath>
#include <random>

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace selvane::population {
namespace {

using morphology::Mat3;
// The distance compare_ellipsoids is expected to report for singular or non-symmetric inputs.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The order of kAll matches the expected-value table in the identity test, which indexes both by
// the same position.
constexpr EllipsoidMetric kAll[] = {EllipsoidMetric::FisherRao, EllipsoidMetric::LogEuclidean,
                                    EllipsoidMetric::AffineInvariant, EllipsoidMetric::Frobenius,
                                    EllipsoidMetric::LogDet};

const Mat3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Multiplies every entry by s, so scaled(kIdentity, 2) is 2I.
Mat3 scaled(const Mat3& m, double s) {
  Mat3 out = m;
  for (double& v : out) v *= s;
  return out;
}

// Mat3 is read row-major: entry (r, c) sits at index 3r + c, e.g. (1, 2) at index 5.
Eigen::Matrix3d to_eigen(const Mat3& m) {
  Eigen::Matrix3d e;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) e(r, c) = m[3 * r + c];
  return e;
}

Mat3 from_eigen(const Eigen::Matrix3d& e) {
  Mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[3 * r + c] = e(r, c);
  return m;
}

// R diag(values) R^T for a random rotation R.
Mat3 rotated_diagonal(double l1, double l2, double l3, std::mt19937& random) {
  // QR of a matrix of Gaussian entries gives an orthogonal Q. Seeding the generator makes the
  // rotation, and every matrix built from it, repeatable.
  std::normal_distribution<double> normal(0, 1);
  Eigen::Matrix3d g;
  for (int i = 0; i < 9; ++i) g(i / 3, i % 3) = normal(random);
  const Eigen::Matrix3d q = Eigen::HouseholderQR<Eigen::Matrix3d>(g).householderQ();
  const Eigen::Matrix3d m = q * Eigen::Vector3d(l1, l2, l3).asDiagonal() * q.transpose();
  // Averaging with the transpose removes the rounding asymmetry of the triple product, so the
  // result passes a symmetry check.
  return from_eigen(0.5 * (m + m.transpose()));
}

// Distances computed with Eigen's own decompositions.
double oracle_affine_invariant(const Mat3& a, const Mat3& b) {
  Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::Matrix3d> solver(to_eigen(b), to_eigen(a));
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += std::pow(std::log(solver.eigenvalues()(i)), 2);
  return std::sqrt(sum);
}

Eigen::Matrix3d oracle_log(const Mat3& m) {
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(to_eigen(m));
  // Eigenvalues below 1e-10 are raised to 1e-10 before the log, the same floor the spd_log test
  // expects for a zero eigenvalue, so singular inputs stay finite.
  Eigen::Vector3d logs = solver.eigenvalues().unaryExpr([](double l) { return std::log(std::max(l, 1e-10)); });
  return solver.eigenvectors() * logs.asDiagonal() * solver.eigenvectors().transpose();
}

TEST(ParseEllipsoidMetric, TextsAndErrors) {
  struct Case {
    const char* text;
    EllipsoidMetric metric;
    const char* name;
  };
  // The spellings differ only in case and underscores; each maps to one canonical name.
  const Case cases[] = {{"fisher_rao", EllipsoidMetric::FisherRao, "FisherRao"},
                        {"Fisher_Rao", EllipsoidMetric::FisherRao, "FisherRao"},
                        {"FISHERRAO", EllipsoidMetric::FisherRao, "FisherRao"},
                        {"LOGEUCLIDEAN", EllipsoidMetric::LogEuclidean, "LogEuclidean"},
                        {"log_euclidean", EllipsoidMetric::LogEuclidean, "LogEuclidean"},
                        {"Affine_Invariant", EllipsoidMetric::AffineInvariant, "AffineInvariant"},
                        {"FROBENIUS", EllipsoidMetric::Frobenius, "Frobenius"},
                        {"Log_Det", EllipsoidMetric::LogDet, "LogDet"},
                        {"logdet", EllipsoidMetric::LogDet, "LogDet"}};
  for (const Case& c : cases) {
    auto parsed = parse_ellipsoid_metric(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.metric);
    EXPECT_STREQ(ellipsoid_metric_name(*parsed), c.name);
  }
  // Hyphens, a leading space and a name from the feature-metric family are rejected, with the
  // exact text echoed in the error.
  for (const char* text : {"fisher-rao", "frobenius-norm", "euclidean", " logdet"}) {
    auto parsed = parse_ellipsoid_metric(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), std::string("Unknown ellipsoid metric: ") + text);
  }
}

TEST(CompareEllipsoids, IdentityAgainstTwiceIdentity) {
  const Mat3 two = scaled(kIdentity, 2);
  // Every eigenvalue ratio is 2, so the three log-based metrics give sqrt(3 log^2 2) = sqrt(3) log
  // 2 ≈ 1.2006, and Frobenius gives sqrt(3 · 1^2) = sqrt 3.
  const double log_distance = std::sqrt(3.0) * std::log(2.0);
  // For LogDet, tr(B^{-1}A) - log det(B^{-1}A) - 3 = 1.5 + 3 log 2 - 3 ≈ 0.5794 and the reverse
  // order gives 6 - 3 log 2 - 3 ≈ 0.9206. The root of their mean, 0.75, is sqrt 0.75.
  const double expected[] = {log_distance, log_distance, log_distance, std::sqrt(3.0), std::sqrt(0.75)};
  for (std::size_t i = 0; i < 5; ++i) {
    const EllipsoidComparison c = compare_ellipsoids(kIdentity, two, kAll[i]);
    SCOPED_TRACE(ellipsoid_metric_name(kAll[i]));
    EXPECT_NEAR(c.distance, expected[i], 1e-12);
    EXPECT_EQ(c.metric, kAll[i]);
    EXPECT_EQ(c.eigenvalues1, (morphology::Eigenvalues{1, 1, 1}));
    EXPECT_EQ(c.eigenvalues2, (morphology::Eigenvalues{2, 2, 2}));
    // Only FisherRao and AffineInvariant fill generalized_eigenvalues; the other metrics leave it
    // empty.
    const bool generalized = kAll[i] == EllipsoidMetric::FisherRao || kAll[i] == EllipsoidMetric::AffineInvariant;
    ASSERT_EQ(c.generalized_eigenvalues.has_value(), generalized);
    if (generalized) {
      for (double g : *c.generalized_eigenvalues) EXPECT_NEAR(g, 2, 1e-12);
    }
  }
  EXPECT_NEAR(log_distance, 1.2006, 1e-4);
  // logdet_divergence goes one way only: swapping its arguments gives the other of the two values
  // averaged above.
  EXPECT_NEAR(logdet_divergence(kIdentity, two), 0.5794, 1e-4);
  EXPECT_NEAR(logdet_divergence(two, kIdentity), 0.9206, 1e-4);
  EXPECT_NEAR(compare_ellipsoids(kIdentity, kIdentity, EllipsoidMetric::FisherRao).distance, 0, 1e-12);
}

TEST(CompareEllipsoids, DiagonalAndComplexGeneralizedEigenvalues) {
  const Mat3 diagonal{3, 0, 0, 0, 2, 0, 0, 0, 1};
  const EllipsoidComparison c = compare_ellipsoids(kIdentity, diagonal, EllipsoidMetric::FisherRao);
  ASSERT_TRUE(c.generalized_eigenvalues);
  EXPECT_NEAR((*c.generalized_eigenvalues)[0], 3, 1e-12);
  EXPECT_NEAR((*c.generalized_eigenvalues)[1], 2, 1e-12);
  EXPECT_NEAR((*c.generalized_eigenvalues)[2], 1, 1e-12);
  EXPECT_NEAR(c.distance, std::sqrt(std::pow(std::log(3.0), 2) + std::pow(std::log(2.0), 2)), 1e-12);
  EXPECT_NEAR(c.distance, 1.2990, 1e-4);
  const EllipsoidComparison affine = compare_ellipsoids(kIdentity, diagonal, EllipsoidMetric::AffineInvariant);
  // FisherRao and AffineInvariant must agree exactly, not merely within a tolerance.
  EXPECT_EQ(affine.distance, c.distance);
  EXPECT_EQ(affine.generalized_eigenvalues, c.generalized_eigenvalues);

  // A non-symmetric B whose eigenvalues are 2 and 1 +- i: the real parts. Its own eigenvalues are
  // not computed (not symmetric): zeros.
  const Mat3 rotation_like{1, -1, 0, 1, 1, 0, 0, 0, 2};
  const EllipsoidComparison complex = compare_ellipsoids(kIdentity, rotation_like, EllipsoidMetric::FisherRao);
  ASSERT_TRUE(complex.generalized_eigenvalues);
  EXPECT_NEAR((*complex.generalized_eigenvalues)[0], 2, 1e-12);
  EXPECT_NEAR((*complex.generalized_eigenvalues)[1], 1, 1e-12);
  EXPECT_NEAR((*complex.generalized_eigenvalues)[2], 1, 1e-12);
  EXPECT_EQ(complex.eigenvalues2, (morphology::Eigenvalues{0, 0, 0}));
}

// All edges of a structure parallel to x: L(I - d d^T) = diag(0, L, L).
TEST(CompareEllipsoids, SingularFirstMatrix) {
  // The zero eigenvalue makes the first matrix singular, so no generalised eigenvalues are
  // produced. Both affine metrics, and LogDet in either order, give an infinite distance.
  const Mat3 parallel{0, 0, 0, 0, 5, 0, 0, 0, 5};
  const Mat3 other{2, 0.5, 0, 0.5, 3, 0, 0, 0, 4};
  EXPECT_FALSE(compare_ellipsoids(parallel, other, EllipsoidMetric::FisherRao).generalized_eigenvalues);
  EXPECT_EQ(compare_ellipsoids(parallel, other, EllipsoidMetric::FisherRao).distance, kInf);
  EXPECT_EQ(compare_ellipsoids(parallel, other, EllipsoidMetric::AffineInvariant).distance, kInf);
  EXPECT_EQ(compare_ellipsoids(parallel, other, EllipsoidMetric::LogDet).distance, kInf);
  EXPECT_EQ(compare_ellipsoids(other, parallel, EllipsoidMetric::LogDet).distance, kInf);
  // LogEuclidean stays finite because the logarithm floors the zero eigenvalue at 1e-10, matching
  // the oracle's floor.
  const double log_euclidean = compare_ellipsoids(parallel, other, EllipsoidMetric::LogEuclidean).distance;
  EXPECT_TRUE(std::isfinite(log_euclidean));
  EXPECT_NEAR(log_euclidean, (oracle_log(parallel) - oracle_log(other)).norm(), 1e-9);
  auto log = spd_log(parallel);
  ASSERT_TRUE(log);
  // Entry 0 of the logarithm is the floored zero eigenvalue, log(1e-10) ≈ -23.0259.
  EXPECT_NEAR((*log)[0], std::log(1e-10), 1e-12);
  EXPECT_NEAR((*log)[0], -23.0259, 1e-4);
  // eigenvalues1 lists the eigenvalues in descending order: 5, 5, 0.
  const morphology::Eigenvalues values = compare_ellipsoids(parallel, other, EllipsoidMetric::Frobenius).eigenvalues1;
  EXPECT_NEAR(values[0], 5, 1e-6);  // a double root, exact to about the square root of the rounding
  EXPECT_NEAR(values[1], 5, 1e-6);
  EXPECT_NEAR(values[2], 0, 1e-12);
}

TEST(CompareEllipsoids, AsymmetricMatrixHasZeroEigenvaluesAndFailsTheLogarithm) {
  // The 2 above the diagonal has no mirror below it, which breaks symmetry.
  const Mat3 asymmetric{1, 2, 0, 0, 1, 0, 0, 0, 1};
  const EllipsoidComparison c = compare_ellipsoids(asymmetric, kIdentity, EllipsoidMetric::LogEuclidean);
  EXPECT_EQ(c.eigenvalues1, (morphology::Eigenvalues{0, 0, 0}));
  // The failed logarithm of a non-symmetric matrix surfaces as an infinite distance, not as an
  // error.
  EXPECT_EQ(c.distance, kInf);
  auto log = spd_log(asymmetric);
  ASSERT_FALSE(log);
  // rfind at position 0 tests only the prefix, so any detail after the message may vary.
  EXPECT_EQ(log.error().display().rfind("Validation error: Matrix is not symmetric", 0), 0u);
  EXPECT_EQ(compare_ellipsoids(asymmetric, kIdentity, EllipsoidMetric::FisherRao).distance, kInf);
}

void expect_agreement(const Mat3& a, const Mat3& b, double tolerance) {
  // Tolerances scale with 1 + the reference distance: close to absolute near 0, close to relative
  // for large distances.
  const double scale = 1 + oracle_affine_invariant(a, b);
  EXPECT_NEAR(compare_ellipsoids(a, b, EllipsoidMetric::FisherRao).distance, oracle_affine_invariant(a, b),
              tolerance * scale);
  EXPECT_NEAR(compare_ellipsoids(a, b, EllipsoidMetric::LogEuclidean).distance,
              (oracle_log(a) - oracle_log(b)).norm(), tolerance * scale);
  const Eigen::Matrix3d ea = to_eigen(a), eb = to_eigen(b);
  // The reference LogDet computes each direction's divergence from explicit inverses and takes the
  // root of their mean, clamped at 0 so rounding cannot produce the root of a negative.
  const double d1 = (eb.inverse() * ea).trace() - std::log((eb.inverse() * ea).determinant()) - 3;
  const double d2 = (ea.inverse() * eb).trace() - std::log((ea.inverse() * eb).determinant()) - 3;
  EXPECT_NEAR(compare_ellipsoids(a, b, EllipsoidMetric::LogDet).distance, std::sqrt(std::max(0.0, (d1 + d2) / 2)),
              1e-6);
  EXPECT_NEAR(compare_ellipsoids(a, b, EllipsoidMetric::Frobenius).distance, (ea - eb).norm(), 1e-12 * scale);
}

TEST(CompareEllipsoids, AgreesWithEigenOnDistinctEigenvalues) {
  // Eigenvalues l, 1.7l + 1 and 3.1l + 2 with l ≥ 0.5 strictly increase, so every matrix has three
  // distinct eigenvalues; l = 1 gives 1, 2.7, 5.1.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(0.5, 20);
  std::vector<Mat3> matrices;
  for (int i = 0; i < 12; ++i) {
    const double l = value(random);
    matrices.push_back(rotated_diagonal(l, l * 1.7 + 1, l * 3.1 + 2, random));
  }
  for (std::size_t i = 0; i < matrices.size(); ++i) {
    for (std::size_t j = 0; j < matrices.size(); ++j) {
      // Self-pairs are left to the distance-zero test.
      if (i == j) continue;
      SCOPED_TRACE(::testing::Message() << "pair " << i << ", " << j);
      expect_agreement(matrices[i], matrices[j], 1e-9);
    }
  }
}

// Repeated eigenvalues are the common case (structures whose edges are all parallel, round or
// isotropic ones). There the eigenvectors must form an orthonormal basis, or the distances are far
// off; the closed-form eigenvalues themselves are exact there only to about the cube root of the
// rounding error, which bounds the agreement.
TEST(CompareEllipsoids, AgreesWithEigenOnRepeatedEigenvalues) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(0.5, 20);
  // Hand-picked diagonal cases with a triple root and double roots at the top or bottom, followed
  // by rotated matrices whose double root is low, high or covers all three.
  std::vector<Mat3> matrices{kIdentity, scaled(kIdentity, 7), Mat3{5, 0, 0, 0, 5, 0, 0, 0, 2},
                             Mat3{0.5, 0, 0, 0, 4, 0, 0, 0, 4}};
  for (int i = 0; i < 4; ++i) {
    const double l = value(random);
    matrices.push_back(rotated_diagonal(l, l, value(random), random));
    matrices.push_back(rotated_diagonal(value(random), l, l, random));
    matrices.push_back(rotated_diagonal(l, l, l, random));
  }
  // A single matrix with distinct eigenvalues, so matrices with repeated eigenvalues are also
  // paired with a generic one.
  matrices.push_back(rotated_diagonal(2, 5, 11, random));
  for (std::size_t i = 0; i < matrices.size(); ++i) {
    for (std::size_t j = 0; j < matrices.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << "pair " << i << ", " << j);
      // Unlike the distinct-eigenvalue test, this one includes self-pairs.
      expect_agreement(matrices[i], matrices[j], 1e-4);
    }
  }
}

// A matrix against itself: 0 under every metric. Rounding may leave the mean of the two LogDet
// divergences a little below 0; that is distance 0, never the NaN of a negative square root.
TEST(CompareEllipsoids, AMatrixAgainstItselfIsAtDistanceZero) {
  std::mt19937 random(8);
  // Eigenvalues span 0.01 to 1000, so a matrix may have a condition number up to 1e5.
  std::uniform_real_distribution<double> value(0.01, 1000);
  for (int i = 0; i < 200; ++i) {
    const Mat3 m = rotated_diagonal(value(random), value(random), value(random), random);
    for (EllipsoidMetric metric : kAll) {
      const double d = compare_ellipsoids(m, m, metric).distance;
      // Written as d >= 0 && d < 1e-4 so that a NaN fails as well, since every comparison with NaN
      // is false.
      EXPECT_TRUE(d >= 0 && d < 1e-4) << ellipsoid_metric_name(metric) << " matrix " << i << ": " << d;
    }
  }
}

TEST(OrthonormalEigen3, BasisIsOrthonormalAndReconstructsTheMatrix) {
  std::mt19937 random(9);
  // Covers the identity, a singular double root, diagonal and rotated double roots, distinct
  // values, and two eigenvalues 1e-9 apart.
  const std::vector<Mat3> matrices{kIdentity, Mat3{0, 0, 0, 0, 5, 0, 0, 0, 5}, Mat3{4, 0, 0, 0, 4, 0, 0, 0, 9},
                                   rotated_diagonal(3, 3, 1, random), rotated_diagonal(8, 2, 2, random),
                                   rotated_diagonal(6, 4, 1, random), rotated_diagonal(1, 1 + 1e-9, 2, random)};
  for (const Mat3& m : matrices) {
    auto d = orthonormal_eigen3(m);
    ASSERT_TRUE(d);
    Eigen::Matrix3d v;
    // vectors[i] is the i-th eigenvector and becomes column i of v.
    for (int i = 0; i < 3; ++i)
      for (int r = 0; r < 3; ++r) v(r, i) = d->vectors[i][r];
    EXPECT_LT((v.transpose() * v - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    // The basis diagonalises the matrix, each vector with its own eigenvalue.
    const Eigen::Matrix3d projected = v.transpose() * to_eigen(m) * v;
    const double size = 1 + to_eigen(m).norm();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        if (r != c) {
          EXPECT_LT(std::abs(projected(r, c)), 1e-12 * size);
        }
      }
      // Diagonal entries are matched against values[r] with the looser 1e-4 tolerance, because the
      // closed-form eigenvalues lose accuracy at repeated roots.
      EXPECT_NEAR(projected(r, r), d->values[r], 1e-4 * size);
    }
  }
}

// W B W is symmetric only up to rounding; with large entries that rounding exceeds the symmetry
// tolerance of the eigenvalue routine, which must not turn a finite distance into infinity.
TEST(CompareEllipsoids, LargeEntriesStillGiveAFiniteAffineInvariantDistance) {
  std::mt19937 random(4);
  // Eigenvalues near 1e-3 against ones up to 7e8 give ratios near 1e11, so the check uses a
  // relative tolerance of 1e-8.
  const Mat3 a = rotated_diagonal(1e-3, 2e-3, 3.5e-3, random);
  const Mat3 b = rotated_diagonal(1e8, 3e8, 7e8, random);
  const EllipsoidComparison c = compare_ellipsoids(a, b, EllipsoidMetric::FisherRao);
  EXPECT_TRUE(std::isfinite(c.distance));
  EXPECT_NEAR(c.distance, oracle_affine_invariant(a, b), 1e-8 * oracle_affine_invariant(a, b));
}

}  // namespace
}  // namespace selvane::population
