/*
 * Compares two 3x3 symmetric matrices under five metrics, using small row-major helpers for
 * product, determinant, adjugate inverse, trace and spectral functions. Frobenius compares entries
 * directly. LogEuclidean compares matrix logarithms built on orthonormal_eigen3. LogDet
 * symmetrises logdet_divergence. FisherRao and AffineInvariant share one path through A^-1/2 B
 * A^-1/2, which also records the eigenvalues of A^-1 B from a closed-form cubic. No failure leaves
 * compare_ellipsoids: each shows as an infinite distance or as values left absent.
 */
#include "population/ellipsoid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "population/feature_vector.h"

namespace selvane::population {

namespace m = selvane::morphology;

namespace {

// Below this, eigenvalues and determinants count as zero or singular, and the log functions floor
// eigenvalues to it.
constexpr double kFloor = 1e-10;

double dot(const m::Vec3& a, const m::Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

m::Vec3 cross(const m::Vec3& a, const m::Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

m::Vec3 times(const m::Mat3& a, const m::Vec3& v) {
  return {a[0] * v[0] + a[1] * v[1] + a[2] * v[2], a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
          a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
}

m::Mat3 multiply(const m::Mat3& a, const m::Mat3& b) {
  m::Mat3 out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += a[3 * r + k] * b[3 * k + c];
      out[3 * r + c] = sum;
    }
  }
  return out;
}

// Cofactor expansion along the first row.
double determinant(const m::Mat3& a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// The adjugate divided by `det`.
m::Mat3 inverse(const m::Mat3& a, double det) {
  // Divides without checking; every caller first tests |det| against the floor.
  const m::Mat3 adjugate{a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                         a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                         a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  m::Mat3 out{};
  for (int i = 0; i < 9; ++i) out[i] = adjugate[i] / det;
  return out;
}

double trace(const m::Mat3& a) { return a[0] + a[4] + a[8]; }

// sum f(l_i) e_i e_i^T
m::Mat3 matrix_function(const m::EigenDecomposition& d, const std::function<double(double)>& f) {
  // Gives f of the matrix only when the three vectors are orthonormal, which orthonormal_eigen3
  // supplies even when eigenvalues repeat.
  m::Mat3 out{};
  for (int i = 0; i < 3; ++i) {
    const double w = f(d.values[i]);
    const m::Vec3& e = d.vectors[i];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) out[3 * r + c] += w * e[r] * e[c];
    }
  }
  return out;
}

// Negative values are not made positive here; they rise to 1e-10.
double floored(double v) { return v < kFloor ? kFloor : v; }  // NaN stays NaN

double frobenius_distance(const m::Mat3& a, const m::Mat3& b) {
  double sum = 0;
  for (int i = 0; i < 9; ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The affine-invariant (Fisher-Rao) distance through M = A^-1/2 B A^-1/2.
double affine_invariant_distance(const m::Mat3& a, const m::Mat3& b) {
  auto decomposition = orthonormal_eigen3(a);
  // W = A^-1/2 is built from A's eigenvalues, so an eigenvalue below 1e-10 leaves it undefined and
  // the distance infinite.
  if (!decomposition) return kInfinity;
  for (double l : decomposition->values) {
    if (l < kFloor) return kInfinity;
  }
  const m::Mat3 w = matrix_function(*decomposition, [](double l) { return 1 / std::sqrt(l); });
  m::Mat3 product = multiply(multiply(w, b), w);
  // W B W is symmetric; rounding must not make the eigenvalue routine refuse it.
  for (int r = 0; r < 3; ++r) {
    for (int c = r + 1; c < 3; ++c) {
      const double mean = (product[3 * r + c] + product[3 * c + r]) * 0.5;
      product[3 * r + c] = mean;
      product[3 * c + r] = mean;
    }
  }
  auto mu = m::symmetric_eigenvalues_3x3(product);
  if (!mu) return kInfinity;
  double sum = 0;
  for (double value : *mu) {
    const double l = std::log(floored(value));
    sum += l * l;
  }
  return std::sqrt(sum);
}

// Eigenvalues of A^-1 B from its characteristic cubic, descending.
std::optional<std::array<double, 3>> generalized_eigenvalues(const m::Mat3& a, const m::Mat3& b) {
  const double det_a = determinant(a);
  if (std::abs(det_a) < kFloor) return std::nullopt;
  const m::Mat3 n = multiply(inverse(a, det_a), b);
  const double t = trace(n);
  // s is the sum of the three principal 2x2 minors, so the characteristic polynomial is l^3 - t
  // l^2 + s l - d. Shifting l = x + t/3 gives x^3 + p x + q with the p and q below.
  const double s = (n[0] * n[4] - n[1] * n[3]) + (n[0] * n[8] - n[2] * n[6]) + (n[4] * n[8] - n[5] * n[7]);
  const double d = determinant(n);
  const double mid = t / 3;
  const double p = s - t * t / 3;
  const double q = -2 * t * t * t / 27 + t * s / 3 - d;
  std::array<double, 3> values{};
  // With p near zero, x^3 = -q has one real root, reported three times. Example: N = 2I gives t =
  // 6, s = 12, d = 8, so p = 0, q = 0 and three roots of 2.
  if (std::abs(p) < 1e-14) {
    const double root = mid + std::cbrt(-q);
    values = {root, root, root};
  } else if (p < 0) {
    const double r = std::sqrt(-p / 3);
    // Negative p gives three real roots by the trigonometric form. The clamp keeps rounding from
    // pushing acos outside its domain and returning NaN.
    const double c = std::clamp((-q / 2) / (r * r * r), -1.0, 1.0);
    const double theta = std::acos(c) / 3;
    values = {mid + 2 * r * std::cos(theta), mid + 2 * r * std::cos(theta - 2.0943951023931957),
              mid + 2 * r * std::cos(theta + 2.0943951023931957)};
  } else {
    // Positive p gives one real root by Cardano's formula; the other two are complex and their
    // shared real part is stored twice.
    const double delta = std::sqrt((p / 3) * (p / 3) * (p / 3) + (q / 2) * (q / 2));
    const double u = std::cbrt(-q / 2 + delta);
    const double v = std::cbrt(-q / 2 - delta);
    const double real = mid - (u + v) / 2;
    values = {mid + u + v, real, real};
  }
  std::sort(values.begin(), values.end(), std::greater<>());
  return values;
}

}  // namespace

const char* ellipsoid_metric_name(EllipsoidMetric metric) {
  switch (metric) {
    case EllipsoidMetric::FisherRao: return "FisherRao";
    case EllipsoidMetric::LogEuclidean: return "LogEuclidean";
    case EllipsoidMetric::AffineInvariant: return "AffineInvariant";
    case EllipsoidMetric::Frobenius: return "Frobenius";
    case EllipsoidMetric::LogDet: return "LogDet";
  }
  return "FisherRao";
}

std::expected<EllipsoidMetric, std::string> parse_ellipsoid_metric(std::string_view text) {
  const std::string lower = lower_for_matching(text);
  if (lower == "fisherrao" || lower == "fisher_rao") return EllipsoidMetric::FisherRao;
  if (lower == "logeuclidean" || lower == "log_euclidean") return EllipsoidMetric::LogEuclidean;
  if (lower == "affineinvariant" || lower == "affine_invariant") return EllipsoidMetric::AffineInvariant;
  if (lower == "frobenius") return EllipsoidMetric::Frobenius;
  if (lower == "logdet" || lower == "log_det") return EllipsoidMetric::LogDet;
  return std::unexpected(fmt::format("Unknown ellipsoid metric: {}", text));
}

m::Result<m::EigenDecomposition> orthonormal_eigen3(const m::Mat3& matrix) {
  auto closed_form = m::symmetric_eigen3(matrix);
  if (!closed_form) return closed_form;
  m::EigenDecomposition result = *closed_form;
  const m::Eigenvalues& l = result.values;
  // The eigenvalue farther from its neighbour keeps its closed-form vector; the other two span that
  // vector's orthogonal complement, in which a 2x2 rotation diagonalises the matrix. Where they are
  // equal any orthonormal pair is right; where they differ this is their eigenvector pair.
  const int pivot = (l[0] - l[1] >= l[1] - l[2]) ? 0 : 2;
  const int first = pivot == 0 ? 1 : 0;
  const int second = pivot == 0 ? 2 : 1;
  const m::Vec3 e = result.vectors[pivot];
  int axis = 0;
  // The unit axis on e's smallest component is the least parallel to e, so its projection off e
  // keeps a length well away from zero.
  for (int i = 1; i < 3; ++i) {
    if (std::abs(e[i]) < std::abs(e[axis])) axis = i;
  }
  m::Vec3 u{0, 0, 0};
  u[axis] = 1;
  const double along = dot(u, e);
  for (int i = 0; i < 3; ++i) u[i] -= along * e[i];
  const double u_length = std::sqrt(dot(u, u));
  for (double& x : u) x /= u_length;
  const m::Vec3 v = cross(e, u);

  const m::Vec3 mu = times(matrix, u);
  const m::Vec3 mv = times(matrix, v);
  const double s_uu = dot(u, mu);
  const double s_vv = dot(v, mv);
  // The two cross terms are equal for a symmetric matrix; averaging keeps rounding from favouring
  // one of them.
  const double s_uv = (dot(u, mv) + dot(v, mu)) * 0.5;
  // Rotation that zeroes the off-diagonal of [[s_uu, s_uv], [s_uv, s_vv]]. Example: s_uu = s_vv =
  // 2, s_uv = 1 gives a quarter of pi, and larger = (u + v)/sqrt 2 with eigenvalue 3.
  const double angle = 0.5 * std::atan2(2 * s_uv, s_uu - s_vv);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // With this angle the first rotated vector carries the larger of the two eigenvalues.
  const m::Vec3 larger{c * u[0] + s * v[0], c * u[1] + s * v[1], c * u[2] + s * v[2]};
  const m::Vec3 smaller{-s * u[0] + c * v[0], -s * u[1] + c * v[1], -s * u[2] + c * v[2]};
  result.vectors[first] = larger;
  result.vectors[second] = smaller;
  return result;
}

m::Result<m::Mat3> spd_log(const m::Mat3& matrix) {
  auto decomposition = orthonormal_eigen3(matrix);
  if (!decomposition) return std::unexpected(decomposition.error());
  return matrix_function(*decomposition, [](double l) { return std::log(floored(l)); });
}

double logdet_divergence(const m::Mat3& x, const m::Mat3& y) {
  const double det_y = determinant(y);
  if (std::abs(det_y) < kFloor) return kInfinity;
  const m::Mat3 p = multiply(inverse(y, det_y), x);
  const double det_p = determinant(p);
  // A determinant of zero or below has no real logarithm, so the divergence is infinite.
  if (det_p <= 0) return kInfinity;
  return trace(p) - std::log(det_p) - 3;
}

EllipsoidComparison compare_ellipsoids(const m::Mat3& a, const m::Mat3& b, EllipsoidMetric metric) {
  EllipsoidComparison result;
  result.metric = metric;
  // If the eigenvalue routine refuses a matrix, its eigenvalues stay at the default zeros, and the
  // distance is still computed.
  if (auto values = m::symmetric_eigenvalues_3x3(a)) result.eigenvalues1 = *values;
  if (auto values = m::symmetric_eigenvalues_3x3(b)) result.eigenvalues2 = *values;
  switch (metric) {
    case EllipsoidMetric::Frobenius:
      result.distance = frobenius_distance(a, b);
      break;
    case EllipsoidMetric::LogEuclidean: {
      auto log_a = spd_log(a);
      auto log_b = spd_log(b);
      result.distance = (log_a && log_b) ? frobenius_distance(*log_a, *log_b) : kInfinity;
      break;
    }
    case EllipsoidMetric::LogDet: {
      const double d1 = logdet_divergence(a, b);
      const double d2 = logdet_divergence(b, a);
      if (std::isinf(d1) || std::isinf(d2)) {
        result.distance = kInfinity;
      } else {
        // Each divergence is at least 0, but for (nearly) equal matrices rounding can leave their mean
        // a little below it; the distance is then 0, not the NaN of a negative square root.
        const double mean = (d1 + d2) / 2;
        result.distance = std::sqrt(mean < 0 ? 0.0 : mean);
      }
      break;
    }
    case EllipsoidMetric::FisherRao:
    case EllipsoidMetric::AffineInvariant:
      // Both names run the same computation, and only this path records the generalized
      // eigenvalues.
      result.generalized_eigenvalues = generalized_eigenvalues(a, b);
      result.distance = affine_invariant_distance(a, b);
      break;
  }
  return result;
}

}  // namespace selvane::population
