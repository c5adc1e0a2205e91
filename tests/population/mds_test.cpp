/*
 * Tests classical_mds and smacof_mds, which embed a DissimilarityMatrix into k-dimensional
 * coordinates, and kruskal_stress, which scores such an embedding. Small hand-made cases pin exact
 * coordinates, stress and iteration counts, and the argument checks pin the error texts for a k of
 * zero or above the allowed bound. Two randomized cases compare against an independent Eigen
 * computation. For the classical method that is the top eigenvectors of the double-centred squared
 * distances. For SMACOF it is plain matrix Guttman transforms started from the classical result.
 */
#include "population/mds.h"

#include <cmath>
#include <random>

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace selvane::population {
namespace {

// Labels are s0, s1, ... in row order and n_samples is the row count. The rows are stored as
// given, so callers pass square, symmetric matrices with a zero diagonal.
DissimilarityMatrix matrix_of(std::vector<std::vector<double>> values) {
  DissimilarityMatrix d;
  d.n_samples = values.size();
  for (std::size_t i = 0; i < values.size(); ++i) d.labels.push_back("s" + std::to_string(i));
  d.matrix = std::move(values);
  return d;
}

// Euclidean distance over the length of a, so b must be at least as long.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t l = 0; l < a.size(); ++l) sum += (a[l] - b[l]) * (a[l] - b[l]);
  return std::sqrt(sum);
}

// Points with a few dominant directions, so that the top eigenvalues are well apart.
std::vector<std::vector<double>> random_points(std::size_t n, std::size_t dims, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, 1);
  std::vector<std::vector<double>> points(n, std::vector<double>(dims));
  for (auto& p : points) {
    // Axis l has standard deviation 12 / (l + 1)^2, that is 12, 3, 1.33, 0.75 and so on. The
    // spread drops sharply from axis to axis, which keeps the leading eigenvalues separated and
    // leaves the sign of each eigenvector as the only ambiguity.
    for (std::size_t l = 0; l < dims; ++l) p[l] = normal(random) * 12.0 / static_cast<double>((l + 1) * (l + 1));
  }
  return points;
}

// Fills the full n-by-n matrix with a zero diagonal. With manhattan set, each entry is the sum of
// absolute coordinate differences. Such distances need not be Euclidean, so classical MDS may not
// fit them exactly and SMACOF has room to improve.
DissimilarityMatrix distances_of(const std::vector<std::vector<double>>& points, bool manhattan = false) {
  const std::size_t n = points.size();
  std::vector<std::vector<double>> m(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!manhattan) {
        m[i][j] = distance(points[i], points[j]);
      } else {
        for (std::size_t l = 0; l < points[i].size(); ++l) m[i][j] += std::abs(points[i][l] - points[j][l]);
      }
    }
  }
  return matrix_of(std::move(m));
}

TEST(ClassicalMds, SmallConfigurations) {
  // One sample: one point of zeros.
  auto one = classical_mds(matrix_of({{0}}), 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->coordinates, (std::vector<std::vector<double>>{{0, 0}}));
  EXPECT_EQ(one->stress, 0);
  EXPECT_EQ(one->n_iterations, 100u);
  EXPECT_EQ(one->labels, std::vector<std::string>{"s0"});

  // Two samples at 2: (-1, 0) and (1, 0), in some sign.
  auto two = classical_mds(matrix_of({{0, 2}, {2, 0}}), 2);
  ASSERT_TRUE(two);
  EXPECT_NEAR(std::abs(two->coordinates[0][0]), 1, 1e-12);
  EXPECT_NEAR(two->coordinates[0][0], -two->coordinates[1][0], 1e-12);
  // The second axis carries only a near-zero eigenvalue, so its coordinates get a looser tolerance
  // of 1e-7 instead of 1e-12.
  EXPECT_NEAR(two->coordinates[0][1], 0, 1e-7);
  EXPECT_NEAR(two->coordinates[1][1], 0, 1e-7);
  EXPECT_NEAR(two->stress, 0, 1e-12);
  EXPECT_EQ(two->n_dimensions, 2u);

  // The 3-4-5 triangle is reproduced; a third dimension (k > n - 1) is near zero.
  auto triangle = classical_mds(matrix_of({{0, 3, 4}, {3, 0, 5}, {4, 5, 0}}), 3);
  ASSERT_TRUE(triangle);
  const auto& x = triangle->coordinates;
  EXPECT_NEAR(distance(x[0], x[1]), 3, 1e-7);
  EXPECT_NEAR(distance(x[0], x[2]), 4, 1e-7);
  EXPECT_NEAR(distance(x[1], x[2]), 5, 1e-7);
  // Three points span at most two dimensions, so the third axis comes from a near-zero eigenvalue.
  for (const auto& point : x) EXPECT_LT(std::abs(point[2]), 1e-6);
  EXPECT_NEAR(triangle->stress, 0, 1e-8);

  // Identical samples: all zero, stress 0 (its denominator is below 1e-10).
  auto same = classical_mds(matrix_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), 2);
  ASSERT_TRUE(same);
  for (const auto& point : same->coordinates) EXPECT_EQ(point, (std::vector<double>{0, 0}));
  EXPECT_EQ(same->stress, 0);
}

TEST(ClassicalMds, ZeroDimensionsAndTheUpperBound) {
  // No dimension at all is refused by both methods.
  for (auto run : {&classical_mds, &smacof_mds}) {
    for (const auto& matrix : {matrix_of({{0, 2}, {2, 0}}), matrix_of({{0, 0}, {0, 0}})}) {
      auto none = run(matrix, 0);
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error(), "nDimensions must be at least 1");
    }
  }

  // Up to 3 dimensions always (the page's choices), beyond them no more than the samples.
  EXPECT_TRUE(classical_mds(matrix_of({{0, 2}, {2, 0}}), 3));
  std::vector<std::vector<double>> five(5, std::vector<double>(5, 1.0));
  for (std::size_t i = 0; i < 5; ++i) five[i][i] = 0;
  EXPECT_TRUE(smacof_mds(matrix_of(five), 5));
  for (auto run : {&classical_mds, &smacof_mds}) {
    auto refused = run(matrix_of(five), 6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "nDimensions 6 exceeds the number of samples 5");
    // k = 4 is refused for 2 samples although k = 3 was accepted above, and 5 samples allow k = 5
    // but not 6. The bound is therefore the larger of 3 and the sample count.
    auto two = run(matrix_of({{0, 2}, {2, 0}}), 4);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "nDimensions 4 exceeds the number of samples 2");
    // k = 2^62 with one sample must be refused too; only the failure is checked, not its text.
    EXPECT_FALSE(run(matrix_of({{0}}), std::size_t{1} << 62));
  }
}

TEST(ClassicalMds, NonFiniteDissimilaritiesGiveNonFiniteResults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto result = classical_mds(matrix_of({{0, nan}, {nan, 0}}), 2);
  ASSERT_TRUE(result);
  // A NaN dissimilarity is not reported as an error: the call succeeds and the NaN carries through
  // to the stress.
  EXPECT_TRUE(std::isnan(result->stress));
}

// The coordinates agree with the top eigenvectors of the double-centred matrix, scaled by the
// square roots of their eigenvalues (Eigen's solver, up to the sign of each axis).
TEST(ClassicalMds, AgreesWithAnEigenDecomposition) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::size_t n = 25;
    const std::size_t k = 3;
    const DissimilarityMatrix d = distances_of(random_points(n, 31, seed));
    auto result = classical_mds(d, k);
    ASSERT_TRUE(result);

    Eigen::MatrixXd d2(n, n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) d2(i, j) = d.matrix[i][j] * d.matrix[i][j];
    }
    const Eigen::MatrixXd centring =
        Eigen::MatrixXd::Identity(n, n) - Eigen::MatrixXd::Constant(n, n, 1.0 / static_cast<double>(n));
    // B = -1/2 J D² J with J = I - 11ᵀ/n is the double-centred matrix of squared dissimilarities;
    // its top eigenpairs give the classical coordinates.
    const Eigen::MatrixXd b = -0.5 * centring * d2 * centring;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(b);
    for (std::size_t t = 0; t < k; ++t) {
      const Eigen::Index column = static_cast<Eigen::Index>(n - 1 - t);  // ascending order
      const double lambda = solver.eigenvalues()(column);
      const Eigen::VectorXd expected = solver.eigenvectors().col(column) * std::sqrt(lambda);
      // An eigenvector is defined only up to sign, so each expected axis is flipped to agree with
      // the result at point 0.
      const double sign = expected(0) * result->coordinates[0][t] < 0 ? -1 : 1;
      for (std::size_t i = 0; i < n; ++i) {
        // Coordinates on an axis scale with sqrt(lambda), so the tolerance scales with it as well.
        EXPECT_NEAR(result->coordinates[i][t], sign * expected(static_cast<Eigen::Index>(i)),
                    1e-6 * std::sqrt(lambda))
            << "seed " << seed << " point " << i << " axis " << t;
      }
    }
  }
}

TEST(KruskalStress, DefinitionOnASmallCase) {
  // Distances 1 (pair 0-1), 2 (0-2), 1 (1-2) against dissimilarities 1, 3, 1.
  const std::vector<std::vector<double>> points{{0}, {1}, {2}};
  const std::vector<std::vector<double>> delta{{0, 1, 3}, {1, 0, 1}, {3, 1, 0}};
  // The residuals over the pairs are 0, 1 and 0, and the squared dissimilarities sum to 1 + 9 + 1
  // = 11, so the stress is sqrt(1 / 11).
  EXPECT_NEAR(kruskal_stress(points, delta), std::sqrt(1.0 / 11), 1e-15);
  // Points of different lengths are compared over the entries both have.
  EXPECT_NEAR(kruskal_stress({{0, 5}, {1}, {2}}, delta), std::sqrt(1.0 / 11), 1e-15);
  // All-zero dissimilarities make the denominator zero; the result is pinned at 0.
  EXPECT_EQ(kruskal_stress(points, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), 0);
}

TEST(SmacofMds, SmallConfigurations) {
  auto one = smacof_mds(matrix_of({{0}}), 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->coordinates, (std::vector<std::vector<double>>{{0, 0}}));
  EXPECT_EQ(one->stress, 0);
  // A single sample still counts one iteration, against 100 pinned for the classical method above.
  EXPECT_EQ(one->n_iterations, 1u);

  auto triangle = smacof_mds(matrix_of({{0, 3, 4}, {3, 0, 5}, {4, 5, 0}}), 2);
  ASSERT_TRUE(triangle);
  EXPECT_EQ(triangle->n_iterations, 1u);
  EXPECT_NEAR(triangle->stress, 0, 1e-8);
  EXPECT_EQ(triangle->labels, (std::vector<std::string>{"s0", "s1", "s2"}));
}

// Guttman transforms written with matrices, started from the same classical configuration, with
// the same stopping rule.
TEST(SmacofMds, AgreesWithMatrixGuttmanTransforms) {
  const std::size_t n = 20;
  const std::size_t k = 2;
  const DissimilarityMatrix d = distances_of(random_points(n, 6, 7), true);
  auto classical = classical_mds(d, k);
  auto result = smacof_mds(d, k);
  ASSERT_TRUE(classical && result);
  // The Manhattan distances leave classical MDS some stress, and SMACOF must end strictly lower.
  EXPECT_LT(result->stress, classical->stress);

  Eigen::MatrixXd delta(n, n);
  Eigen::MatrixXd x(n, k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) delta(i, j) = d.matrix[i][j];
    for (std::size_t l = 0; l < k; ++l) x(i, l) = classical->coordinates[i][l];
  }
  // Kruskal stress-1 over the pairs i < j: sqrt(sum of (delta - d)² / sum of delta²).
  const auto stress_of = [&](const Eigen::MatrixXd& y) {
    double num = 0, den = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const double dij = (y.row(i) - y.row(j)).norm();
        num += (delta(i, j) - dij) * (delta(i, j) - dij);
        den += delta(i, j) * delta(i, j);
      }
    }
    return std::sqrt(num / den);
  };
  double old_stress = stress_of(x);
  std::size_t iterations = 0;
  for (;;) {
    Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n, n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const double dij = (x.row(i) - x.row(j)).norm();
        // Pairs closer than 1e-10 get no term, which avoids dividing by a zero distance. The
        // diagonal is then set so that each row sums to zero.
        if (i != j && dij > 1e-10) b(i, j) = -delta(i, j) / dij;
      }
      b(i, i) = -b.row(i).sum();
    }
    // Guttman transform with unit weights: X becomes B(X) X / n.
    x = b * x / static_cast<double>(n);
    const double new_stress = stress_of(x);
    ++iterations;
    // Stops once the relative change in stress falls below 1e-6, or after 300 transforms.
    // smacof_mds must reach the same count, stress and coordinates.
    if (std::abs(old_stress - new_stress) / old_stress < 1e-6 || iterations >= 300) break;
    old_stress = new_stress;
  }
  EXPECT_EQ(result->n_iterations, iterations);
  EXPECT_NEAR(result->stress, stress_of(x), 1e-12);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t l = 0; l < k; ++l) EXPECT_NEAR(result->coordinates[i][l], x(i, l), 1e-9);
  }
}

}  // namespace
}  // namespace selvane::population
