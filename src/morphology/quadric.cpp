#include "morphology/quadric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "util/number_format.h"

namespace selvane::morphology {
namespace {

constexpr double kSymmetryTolerance = 1e-10;
constexpr double kGuard = 1e-10;
// Roundings of the largest eigenvalue within which another one counts as zero.
constexpr double kZeroRoundings = 16;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double squared_norm(const Vec3& v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// A unit vector at right angles to the non-zero vector a.
Vec3 unit_across(const Vec3& a) {
  if (std::abs(a[0]) > std::abs(a[1])) {
    const double k = 1 / std::sqrt(a[0] * a[0] + a[2] * a[2]);
    return {-a[2] * k, 0, a[0] * k};
  }
  const double k = 1 / std::sqrt(a[1] * a[1] + a[2] * a[2]);
  return {0, a[2] * k, -a[1] * k};
}

// NaN entries are ordered as the comparison leaves them; sorting must still stay well defined, so NaN
// is placed last explicitly.
void sort_descending(Eigenvalues& values) {
  std::sort(values.begin(), values.end(), [](double x, double y) {
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x > y;
  });
}

// The reciprocal of the power of two at or just below `largest` (finite, not 0): multiplying by it
// brings the entries to less than 2 in size and is exact, so an axis-aligned quadric keeps its exact
// eigenvalues. Read from the exponent bits: 2^-k has the exponent field 2046 minus that of 2^k.
double power_of_two_reciprocal(double largest) {
  const std::uint64_t exponent = std::bit_cast<std::uint64_t>(largest) & 0x7FF0000000000000u;
  if (exponent == 0) return 0x1p1022;                     // below the normal range
  if (exponent == 0x7FE0000000000000u) return 0x1p-1023;  // 2^1023 and above
  return std::bit_cast<double>(0x7FE0000000000000u - exponent);
}

// The closed form on the matrix as it stands, unsorted. A matrix with an entry that is not finite
// (or whose trace overflows) takes its values from here, as such matrices always have.
Eigenvalues plain_closed_form(const Mat3& m) {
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
  return values;
}

// The closed form leaves an eigenvalue an error of about eps x largest^2 / gap, which grows to about
// sqrt(eps) x largest where two eigenvalues meet (the double zero of an edge's direction quadric, the
// equal pair of a straight chain's complement quadric). The root that stands apart from the other two
// is well conditioned once the mean eigenvalue is taken off the diagonal; its eigenvector then splits
// the matrix into that root and a 2x2 block in the orthogonal plane, whose eigenvalues have a stable
// closed form. Every eigenvalue comes out within a few roundings of the largest, without iteration.
Eigenvalues finished_eigenvalues(const Mat3& m) {
  const double a00 = m[0], a01 = m[1], a02 = m[2];
  const double a11 = m[4], a12 = m[5], a22 = m[8];
  const double entries[6] = {a00, a01, a02, a11, a12, a22};
  double largest = 0;
  for (const double x : entries) {
    if (!std::isfinite(x)) return plain_closed_form(m);
    largest = std::max(largest, std::abs(x));
  }
  const double t = (a00 + a11) + a22;
  if (!std::isfinite(t)) return plain_closed_form(m);
  double s = t / 3;
  s += ((a00 - s) + (a11 - s) + (a22 - s)) / 3;  // what the first division rounded away
  const double b00 = a00 - s, b11 = a11 - s, b22 = a22 - s;
  const double spread =
      std::max({std::abs(b00), std::abs(b11), std::abs(b22), std::abs(a01), std::abs(a02), std::abs(a12)});
  if (spread == 0) return {s, s, s};

  // The matrix less its mean eigenvalue, scaled to entries of at most 1: its invariants are sums of
  // squares and a determinant of numbers of that size, so nothing cancels, overflows or underflows.
  const double inverse = power_of_two_reciprocal(spread);
  const double c00 = b00 * inverse, c11 = b11 * inverse, c22 = b22 * inverse;
  const double c01 = a01 * inverse, c02 = a02 * inverse, c12 = a12 * inverse;
  const double half_norm = ((c00 * c00 + c11 * c11) + c22 * c22) / 2 + ((c01 * c01 + c02 * c02) + c12 * c12);
  const double r = std::sqrt(half_norm / 3);
  const double det =
      c00 * (c11 * c22 - c12 * c12) - c01 * (c01 * c22 - c12 * c02) + c02 * (c01 * c12 - c11 * c02);
  const double cosine = std::clamp(det / (2 * r * r * r), -1.0, 1.0);
  const double theta = std::acos(cosine) / 3;
  // The largest root stands apart when the cosine is not negative, else the smallest; either is then
  // at least sqrt(3) r from the others.
  const double apart = cosine >= 0 ? 2 * r * std::cos(theta) : 2 * r * std::cos(theta + 2.0943951023931957);

  const Vec3 r0{c00 - apart, c01, c02};
  const Vec3 r1{c01, c11 - apart, c12};
  const Vec3 r2{c02, c12, c22 - apart};
  const Vec3 x01 = cross(r0, r1), x02 = cross(r0, r2), x12 = cross(r1, r2);
  const double n01 = squared_norm(x01), n02 = squared_norm(x02), n12 = squared_norm(x12);
  const Vec3& x = (n01 >= n02 && n01 >= n12) ? x01 : (n02 >= n12 ? x02 : x12);
  const double n = std::max({n01, n02, n12});
  if (!(n > 0)) return plain_closed_form(m);  // not reached for a finite matrix that is not s I
  const double length = std::sqrt(n);         // divided by, an axis comes out exactly as one
  const Vec3 u{x[0] / length, x[1] / length, x[2] / length};
  const Vec3 v = unit_across(u);
  const Vec3 w = cross(u, v);

  // The matrix itself (scaled exactly) in the basis u, v, w.
  const double shrink = power_of_two_reciprocal(largest);
  const double size = 1 / shrink;
  const double e00 = a00 * shrink, e01 = a01 * shrink, e02 = a02 * shrink;
  const double e11 = a11 * shrink, e12 = a12 * shrink, e22 = a22 * shrink;
  const auto times = [&](const Vec3& y) {
    return Vec3{(e00 * y[0] + e01 * y[1]) + e02 * y[2], (e01 * y[0] + e11 * y[1]) + e12 * y[2],
                (e02 * y[0] + e12 * y[1]) + e22 * y[2]};
  };
  const Vec3 eu = times(u), ev = times(v), ew = times(w);
  const double m00 = dot(v, ev), m11 = dot(w, ew), m01 = (dot(v, ew) + dot(w, ev)) / 2;
  const double apart_value = size * dot(u, eu);
  // A diagonal block (an axis-aligned quadric) keeps its entries: mean +- radius would round them.
  if (m01 == 0) return {apart_value, size * m00, size * m11};
  const double mean = (m00 + m11) / 2;
  // Squares below the normal range lose only what lies far below the largest eigenvalue's rounding.
  const double half_gap = (m00 - m11) / 2;
  const double radius = std::sqrt(half_gap * half_gap + m01 * m01);
  return {apart_value, size * (mean + radius), size * (mean - radius)};
}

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

  Eigenvalues values = finished_eigenvalues(m);
  sort_descending(values);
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
      // No two rows span a plane: for a repeated eigenvalue, found exactly, the rows of A - l I are
      // multiples of one row, and every vector across it is an eigenvector (the equal pair of a
      // straight chain's complement quadric, diag(0, 10, 10), must not get the axis of its 0).
      // Without a row, A = l I and every vector is one.
      const Vec3* row = &r0;
      if (squared_norm(r1) > squared_norm(*row)) row = &r1;
      if (squared_norm(r2) > squared_norm(*row)) row = &r2;
      result.vectors[k] = squared_norm(*row) > 0 ? unit_across(*row) : Vec3{1, 0, 0};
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
  // The solver's own error stays within about 5 roundings of the largest eigenvalue; the rest is room
  // for the rounding of the sums a quadric is made of (a straight run of a few hundred edges leaves
  // up to about 10 on its zeros). Any shape a reconstruction can hold lies far above this.
  const double error = kZeroRoundings * std::numeric_limits<double>::epsilon() * largest;
  Eigenvalues settled = l;
  for (double& x : settled) {
    if (std::abs(x) <= error) x = 0;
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
