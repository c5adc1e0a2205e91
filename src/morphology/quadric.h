#pragma once
// Eigenvalues and shape measures of symmetric 3x3 quadrics, one definition for the whole system.
// Closed form throughout: no iteration, no allocation.
#include <array>

#include "morphology/error.h"
#include "morphology/matrix.h"

namespace selvane::morphology {

using Eigenvalues = std::array<double, 3>;  // l1 >= l2 >= l3

struct EigenDecomposition {
  Eigenvalues values;
  std::array<Vec3, 3> vectors;  // vectors[i] belongs to values[i], unit length
};

// Fails with a Validation error "Matrix is not symmetric: ..." for the first asymmetric pair.
Result<Eigenvalues> symmetric_eigenvalues_3x3(const Mat3& m);
Result<EigenDecomposition> symmetric_eigen3(const Mat3& m);

struct ShapeMeasures {
  std::array<double, 3> normalized;  // li / (l1 + l2 + l3); each 0 when |sum| <= 1e-10
  double anisotropy;                 // l1 / l3; 0 when |l3| <= 1e-10
  double planarity;                  // (l1 - l2) / trace; 0 when trace <= 1e-10
  double linearity;                  // (l2 - l3) / trace; 0 when trace <= 1e-10
  double trace;
};
ShapeMeasures shape_measures(const Eigenvalues& l);

}  // namespace selvane::morphology
