/*
 * Places the samples of a dissimilarity matrix as points in k dimensions. classical_mds
 * double-centres the squared dissimilarities and finds the leading eigenvectors one at a time, by
 * power iteration with deflation. smacof_mds starts from that answer and repeats Guttman
 * transforms on a Configuration until Kruskal stress stops improving. Both check k first and
 * report the stress of their final points. A Configuration's stress must be evaluated before it is
 * transformed, because the transform reuses the distances that evaluation kept.
 */
#include "population/mds.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace selvane::population {

namespace {

constexpr std::size_t kPowerIterations = 100;
constexpr std::size_t kSmacofIterations = 300;

// The page asks for 2 or 3 dimensions, which stay allowed for the smallest populations; beyond
// them no more dimensions than samples, which the answer's memory grows with.
constexpr std::size_t kAlwaysAllowedDimensions = 3;

std::expected<void, std::string> check_dimensions(std::size_t k, std::size_t n) {
  // No point has a place in no dimensions; stress majorisation would divide by nothing.
  if (k == 0) return std::unexpected(std::string("nDimensions must be at least 1"));
  // Example: with n = 2 a k of 3 passes and 4 fails; with n = 10 any k up to 10 passes.
  if (k > std::max(n, kAlwaysAllowedDimensions)) {
    return std::unexpected(fmt::format("nDimensions {} exceeds the number of samples {}", k, n));
  }
  return {};
}

double vector_norm(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

// w = W v for a row-major n x n matrix.
void multiply(const std::vector<double>& w_matrix, std::size_t n, const std::vector<double>& v,
              std::vector<double>& out) {
  for (std::size_t l = 0; l < n; ++l) {
    const double* row = &w_matrix[l * n];
    double sum = 0;
    for (std::size_t m = 0; m < n; ++m) sum += row[m] * v[m];
    out[l] = sum;
  }
}

double point_distance(const std::vector<double>& a, const std::vector<double>& b) {
  // Points of unequal length are compared over their shared leading entries.
  const std::size_t k = std::min(a.size(), b.size());
  double sum = 0;
  for (std::size_t l = 0; l < k; ++l) {
    const double d = a[l] - b[l];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

double kruskal_stress(const std::vector<std::vector<double>>& points,
                      const std::vector<std::vector<double>>& dissimilarities) {
  const std::size_t n = points.size();
  double numerator = 0;
  double denominator = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double delta = dissimilarities[i][j];
      const double diff = delta - point_distance(points[i], points[j]);
      numerator += diff * diff;
      denominator += delta * delta;
    }
  }
  // When every dissimilarity is zero the stress is 0, instead of a division by zero.
  if (denominator < 1e-10) return 0;
  return std::sqrt(numerator / denominator);
}

std::expected<MdsResult, std::string> classical_mds(const DissimilarityMatrix& dissimilarities,
                                                    std::size_t n_dimensions) {
  const std::size_t n = dissimilarities.n_samples;
  const std::size_t k = n_dimensions;
  if (auto ok = check_dimensions(k, n); !ok) return std::unexpected(ok.error());
  const auto& delta = dissimilarities.matrix;
  const double count = static_cast<double>(n);

  // The working matrix W starts as the double-centred matrix of squared dissimilarities.
  std::vector<double> w(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) w[i * n + j] = delta[i][j] * delta[i][j];
  }
  std::vector<double> row_mean(n, 0.0);
  std::vector<double> column_sum(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += w[i * n + j];
      column_sum[j] += w[i * n + j];
    }
    row_mean[i] = sum / count;
  }
  std::vector<double> column_mean(n);
  for (std::size_t j = 0; j < n; ++j) column_mean[j] = column_sum[j] / count;
  double grand = 0;
  for (std::size_t i = 0; i < n; ++i) grand += row_mean[i];
  grand /= count;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Example: n = 2 with dissimilarity 1 gives squared matrix [[0, 1], [1, 0]], all means 0.5,
      // and W = [[0.25, -0.25], [-0.25, 0.25]]. Its top eigenvalue 0.5, with vector (1, -1)/sqrt
      // 2, puts the points at ±0.5, distance 1.
      w[i * n + j] = -0.5 * (w[i * n + j] - row_mean[i] - column_mean[j] + grand);
    }
  }

  std::vector<double> start(n);
  // A fixed start, so repeated runs give the same coordinates; every axis begins from it.
  for (std::size_t l = 0; l < n; ++l) start[l] = std::sin(static_cast<double>(l + 1));
  const double start_norm = vector_norm(start);
  for (double& x : start) x /= start_norm;

  MdsResult result;
  result.coordinates.assign(n, std::vector<double>(k, 0.0));
  std::vector<double> v(n);
  std::vector<double> product(n);
  for (std::size_t t = 0; t < k; ++t) {
    v = start;
    for (std::size_t iteration = 0; iteration < kPowerIterations; ++iteration) {
      multiply(w, n, v, product);
      const double length = vector_norm(product);
      // W has shrunk v to nothing, as happens once deflation has removed every direction, so v is
      // kept as it is.
      if (length < 1e-10) break;
      double change = 0;
      for (std::size_t l = 0; l < n; ++l) {
        product[l] /= length;
        const double d = v[l] - product[l];
        change += d * d;
      }
      const bool converged = std::sqrt(change) < 1e-8;
      v.swap(product);
      if (converged) break;
    }
    multiply(w, n, v, product);
    double lambda = 0;
    for (std::size_t l = 0; l < n; ++l) lambda += v[l] * product[l];
    // lambda is the Rayleigh quotient of v. Power iteration finds the eigenvalue of largest
    // magnitude, which can be negative; a negative or NaN lambda gives 0 on this axis.
    const double scale = std::sqrt(std::isnan(lambda) ? 0.0 : std::max(lambda, 0.0));
    for (std::size_t l = 0; l < n; ++l) result.coordinates[l][t] = v[l] * scale;
    // Subtracting lambda v v^T removes the direction just found, so the next axis converges to the
    // next eigenvector.
    for (std::size_t l = 0; l < n; ++l) {
      const double factor = v[l] * lambda;
      double* row = &w[l * n];
      for (std::size_t m = 0; m < n; ++m) row[m] -= factor * v[m];
    }
  }

  result.stress = kruskal_stress(result.coordinates, delta);
  result.n_iterations = kPowerIterations;
  result.labels = dissimilarities.labels;
  result.n_dimensions = k;
  return result;
}

namespace {

// A configuration of n points of k entries in one block, with the distances of all pairs i < j kept
// from the last stress evaluation for the next Guttman transform. Every value is computed exactly as
// kruskal_stress and the transform define it, in the same order.
class Configuration {
 public:
  Configuration(const std::vector<std::vector<double>>& points, std::size_t k)
      : n_(points.size()), k_(k), x_(n_ * k_), distances_(n_ < 2 ? 0 : n_ * (n_ - 1) / 2) {
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t l = 0; l < k_; ++l) x_[i * k_ + l] = points[i][l];
    }
  }

  // kruskal_stress of the configuration; keeps the pair distances.
  double stress(const std::vector<std::vector<double>>& delta) {
    double numerator = 0;
    double denominator = 0;
    std::size_t pair = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      const double* a = &x_[i * k_];
      for (std::size_t j = i + 1; j < n_; ++j, ++pair) {
        const double* b = &x_[j * k_];
        double sum = 0;
        for (std::size_t l = 0; l < k_; ++l) {
          const double d = a[l] - b[l];
          sum += d * d;
        }
        const double d = std::sqrt(sum);
        distances_[pair] = d;
        const double diff = delta[i][j] - d;
        numerator += diff * diff;
        denominator += delta[i][j] * delta[i][j];
      }
    }
    if (denominator < 1e-10) return 0;
    return std::sqrt(numerator / denominator);
  }

  // One Guttman transform with the distances of the last stress evaluation, into `next`.
  void transform(const std::vector<std::vector<double>>& delta, Configuration& next, std::vector<double>& b_row) const {
    const double count = static_cast<double>(n_);
    std::vector<double> sums(k_);
    for (std::size_t i = 0; i < n_; ++i) {
      double off_diagonal = 0;
      for (std::size_t j = 0; j < n_; ++j) {
        if (j == i) continue;
        const double d = distances_[pair_index(std::min(i, j), std::max(i, j))];
        // A zero dissimilarity gives no pull, and coincident points add 0 rather than a division
        // by a zero distance.
        const double weight = delta[i][j] > 1e-10 ? 1.0 : 0.0;
        const double b = d > 1e-10 ? -(weight * delta[i][j]) / d : 0.0;
        b_row[j] = b;
        off_diagonal += b;
      }
      // This diagonal makes each row of B sum to zero.
      b_row[i] = -off_diagonal;
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::size_t j = 0; j < n_; ++j) {
        const double* xj = &x_[j * k_];
        for (std::size_t l = 0; l < k_; ++l) sums[l] += b_row[j] * xj[l];
      }
      // X' = B X / n, the transform for unit weights.
      for (std::size_t l = 0; l < k_; ++l) next.x_[i * k_ + l] = sums[l] / count;
    }
  }

  std::vector<std::vector<double>> points() const {
    std::vector<std::vector<double>> out(n_, std::vector<double>(k_));
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t l = 0; l < k_; ++l) out[i][l] = x_[i * k_ + l];
    }
    return out;
  }

 private:
  // Position in the upper triangle, row by row. Example: with n = 4 the order is (0,1), (0,2),
  // (0,3), (1,2), so (1, 2) gives 4 - 1 + 0 = 3.
  std::size_t pair_index(std::size_t i, std::size_t j) const { return i * n_ - i * (i + 1) / 2 + (j - i - 1); }

  std::size_t n_;
  std::size_t k_;
  std::vector<double> x_;
  std::vector<double> distances_;
};

}  // namespace

std::expected<MdsResult, std::string> smacof_mds(const DissimilarityMatrix& dissimilarities,
                                                 std::size_t n_dimensions) {
  auto classical = classical_mds(dissimilarities, n_dimensions);
  if (!classical) return classical;
  const std::size_t k = n_dimensions;
  const auto& delta = dissimilarities.matrix;

  Configuration x(classical->coordinates, k);
  // A copy of the same shape, so transform can write into next's block.
  Configuration next = x;
  std::vector<double> b_row(dissimilarities.n_samples);
  // Fills x's distances, which the first transform reads.
  double s_old = x.stress(delta);
  double s_new = s_old;
  std::size_t iterations = 0;
  for (;;) {
    x.transform(delta, next, b_row);
    s_new = next.stress(delta);
    // After the swap, x holds the newest points together with the distances its stress evaluation
    // just kept, ready for the next transform.
    std::swap(x, next);
    ++iterations;
    // A relative change in stress below 1e-6 stops the loop; the floor of 1e-10 avoids dividing by
    // a zero stress.
    if (std::abs(s_old - s_new) / std::max(s_old, 1e-10) < 1e-6) break;
    if (iterations >= kSmacofIterations) break;
    s_old = s_new;
  }

  MdsResult result;
  result.coordinates = x.points();
  // The stress of the final configuration, as computed in the last iteration.
  result.stress = s_new;
  result.n_iterations = iterations;
  result.labels = dissimilarities.labels;
  result.n_dimensions = k;
  return result;
}

}  // namespace selvane::population
