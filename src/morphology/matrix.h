#pragma once
// 3x3 matrices as nine doubles in row-major order: m[3 * i + j] is row i, column j.
#include <array>

namespace selvane::morphology {

using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

constexpr Mat3 zero_matrix() { return Mat3{}; }

inline void add_into(Mat3& sum, const Mat3& m) {
  for (int i = 0; i < 9; ++i) sum[i] += m[i];
}

}  // namespace selvane::morphology
