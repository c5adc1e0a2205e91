#include "morphology/quadric.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/number_format.h"

namespace selvane::morphology {
namespace {

constexpr double kSymmetryTolerance = 1e-10;
constexpr double kGuard = 1e-10;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double squared_norm(const Vec3& v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

}  // namespace

Result<Eigenvalues> symmetric_eigenvalues_3x3(const Mat3& m) {
  static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  // The tolerance grows with the matrix's largest entry (above 1): sums of many quadrics round in their
  // last bits whatever their size, so a cell measured in nanometres, whose quadrics are a thousand times
  // those of the same cell in micrometres, passes as that one does.
  double magnitude = 1;
  for (const double x : m) {
    if (std::abs(x) > magnitude) magnitude = std::abs(x);  // NaN never compares greater
  }
  const double tolerance = kSymmetryTolerance * magnitude;
  for (const auto& [i, j] : kPairs) {
    const double a = m[3 * i + j];
    const double b = m[3 * j + i];
    const double diff = std::abs(a - b);
    // A NaN difference compares false and passes: NaN entries flow through the arithmetic.
    if (diff > tolerance) {
      using util::format_number;
      return std::unexpected(MorphologyError::validation(
          fmt::format("Matrix is not symmetric: m[{}][{}] = {}, m[{}][{}] = {} (diff = {})", i, j,
                      format_number(a), j, i, format_number(b), format_number(diff))));
    }
  }

  const double a00 = m[0], a01 = m[1], a02 = m[2];
  const double a11 = m[4], a12 = m[5], a22 = m[8];

  const double t = (a00 + a11) + a22;
  const double c = (a11 * a22 + (a00 * a22 + a00 * a11)) - a01 * a01 - a02 * a02 - a12 * a12;
  const double d =
      ((2 * a01) * a02 * a12 + (a00 * a11) * a22) - (a00 * a12) * a12 - (a11 * a02) * a02 - (a22 * a01) * a01;
  const double p = c - t * t / 3;
  const double q = (2 * t * (t * t)) / 27 + (d - t * c / 3);
  const double s = t / 3;

  Eigenvalues values;
  if (std::abs(p) < 1e-14) {
    const double root = s - std::cbrt(q);
    values = {root, root, root};
  } else {
    const double h = q * 0.5;
    if (p < 0) {
      const double r = std::sqrt(-p / 3);
      // fmax/fmin pass a NaN quotient over (a cubed term beyond the range of double makes h NaN or
      // r^3 infinite): raised to -1 first, it gives the eigenvalues of such a matrix rather than NaN.
      const double cosine = std::fmin(std::fmax(h / (r * r * r), -1.0), 1.0);
      const double theta = std::acos(cosine) / 3;
      values = {s + 2 * r * std::cos(theta), s + 2 * r * std::cos(theta - 2.0943951023931957),
                s + 2 * r * std::cos(theta + 2.0943951023931957)};
    } else {
      const double e = std::sqrt((p / 3) * (p / 3) * (p / 3) + h * h);
      values = {(std::cbrt(-h - e) + std::cbrt(e - h)) + s, s, s};
    }
  }
  // NaN entries are ordered as the comparison leaves them; sorting must still stay well defined,
  // so NaN is placed last explicitly.
  std::sort(values.begin(), values.end(), [](double x, double y) {
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x > y;
  });
  return values;
}

Result<EigenDecomposition> symmetric_eigen3(const Mat3& m) {
  auto values = symmetric_eigenvalues_3x3(m);
  if (!values) return std::unexpected(values.error());
  EigenDecomposition result{*values, {}};
  for (int k = 0; k < 3; ++k) {
    const double lambda = (*values)[k];
    const Vec3 r0{m[0] - lambda, m[1], m[2]};
    const Vec3 r1{m[3], m[4] - lambda, m[5]};
    const Vec3 r2{m[6], m[7], m[8] - lambda};
    const Vec3 c01 = cross(r0, r1);
    const Vec3 c02 = cross(r0, r2);
    const Vec3 c12 = cross(r1, r2);
    const double n01 = squared_norm(c01);
    const double n02 = squared_norm(c02);
    const double n12 = squared_norm(c12);
    const Vec3* chosen = &c12;
    double norm = n12;
    if (n01 >= n02 && n01 >= n12) {
      chosen = &c01;
      norm = n01;
    } else if (n02 >= n12) {
      chosen = &c02;
      norm = n02;
    }
    if (norm > 1e-30) {
      const double length = std::sqrt(norm);
      result.vectors[k] = {(*chosen)[0] / length, (*chosen)[1] / length, (*chosen)[2] / length};
    } else {
      result.vectors[k] = {1, 0, 0};
    }
  }
  return result;
}

double zero_eigenvalue_bound(const Eigenvalues& l) {
  double magnitude = 1;
  for (const double x : l) {
    // An infinite or NaN eigenvalue sets no scale: those quadrics keep the fixed bound.
    if (std::isfinite(x) && std::abs(x) > magnitude) magnitude = std::abs(x);
  }
  return kGuard * magnitude;
}

Eigenvalues settled_eigenvalues(const Eigenvalues& l) {
  double largest = 0;
  for (const double x : l) {
    if (!std::isfinite(x)) return l;
    largest = std::max(largest, std::abs(x));
  }
  if (largest == 0) return l;
  // The closed form finds the roots of the characteristic polynomial from coefficients rounded by
  // about c eps largest^3. A root at distance `gap` from the nearest other one then moves by e, where
  // e (e + gap) = c eps largest^2: c eps largest^2 / gap when apart, sqrt(c eps) largest when two
  // coincide. Rotated rank-one and near-rank-one quadrics at every gap stay within c = 1 of this;
  // c = 4 leaves room for the rounding of sums. Written relative to `largest`, so nothing overflows.
  constexpr double kError = 4 * std::numeric_limits<double>::epsilon();
  Eigenvalues settled = l;
  for (int i = 0; i < 3; ++i) {
    double gap = std::numeric_limits<double>::infinity();
    for (int j = 0; j < 3; ++j) {
      if (j != i) gap = std::min(gap, std::abs(l[i] - l[j]));
    }
    const double g = gap / largest;
    const double error = largest * (2 * kError / (g + std::sqrt(g * g + 4 * kError)));
    if (std::abs(l[i]) <= error) settled[i] = 0;
  }
  return settled;
}

ShapeMeasures shape_measures(const Eigenvalues& raw) {
  ShapeMeasures shape{};
  const double sum = raw[0] + raw[1] + raw[2];
  shape.trace = sum;
  // Each guard gives 0 only when its test holds; a NaN triple fails every test, so it yields NaN
  // measures rather than the zeros of a degenerate but valid shape.
  if (!(std::abs(sum) <= kGuard)) {
    for (int i = 0; i < 3; ++i) shape.normalized[i] = raw[i] / sum;
  }
  const Eigenvalues l = settled_eigenvalues(raw);
  const double settled_sum = l[0] + l[1] + l[2];
  shape.anisotropy = std::abs(l[2]) <= zero_eigenvalue_bound(raw) ? 0.0 : l[0] / l[2];
  if (!(settled_sum <= kGuard)) {
    shape.planarity = (l[0] - l[1]) / settled_sum;
    shape.linearity = (l[1] - l[2]) / settled_sum;
  }
  return shape;
}

std::expected<QuadricInfoData, std::string> quadric_info(const Mat3& m) {
  auto values = symmetric_eigenvalues_3x3(m);
  if (!values) return std::unexpected(values.error().display());
  const ShapeMeasures shape = shape_measures(*values);
  QuadricInfoData info{};
  double squares = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      info.matrix[i][j] = m[3 * i + j];
      squares += m[3 * i + j] * m[3 * i + j];
    }
  }
  info.eigenvalues = shape.normalized;
  info.trace = shape.trace;
  info.frobenius_norm = std::sqrt(squares);
  info.anisotropy = shape.anisotropy;
  info.planarity = shape.planarity;
  info.linearity = shape.linearity;
  return info;
}

std::expected<QuadricEigenvalueInfo, std::string> quadric_eigenvalue_info(const Mat3& m) {
  auto values = symmetric_eigenvalues_3x3(m);
  if (!values) return std::unexpected(values.error().display());
  const ShapeMeasures shape = shape_measures(*values);
  return QuadricEigenvalueInfo{*values,         shape.normalized, shape.anisotropy,
                               shape.planarity, shape.linearity,  shape.trace};
}

}  // namespace selvane::morphology
