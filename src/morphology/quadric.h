#pragma once
// Eigenvalues and shape measures of symmetric 3x3 quadrics, one definition for the whole system.
// Closed form throughout: no iteration, no allocation.
#include <array>
#include <expected>
#include <string>

#include "morphology/error.h"
#include "morphology/matrix.h"

namespace selvane::morphology {

using Eigenvalues = std::array<double, 3>;  // l1 >= l2 >= l3

struct EigenDecomposition {
  Eigenvalues values;
  std::array<Vec3, 3> vectors;  // vectors[i] belongs to values[i], unit length
};

// Eigenvalues within a few roundings of the largest (a few eps x largest) at every gap between
// them, double and triple roots included; exact for diagonal matrices.
// Fails with a Validation error "Matrix is not symmetric: ..." for the first pair (in the order
// (0,1), (0,2), (1,2)) that differs by more than 1e-10 times the largest absolute entry, or 1e-10
// when no entry exceeds 1 in size.
Result<Eigenvalues> symmetric_eigenvalues_3x3(const Mat3& m);
Result<EigenDecomposition> symmetric_eigen3(const Mat3& m);

// The size at or below which the smallest eigenvalue of a quadric counts as zero: 1e-10 while no
// eigenvalue exceeds 1 in size, else 1e-10 times the largest finite one. What is left of a zero
// eigenvalue after the closed form is rounding of the quadric's own size, so the same cell in
// nanometres (quadrics a thousand times larger) keeps its zero as it does in micrometres.
double zero_eigenvalue_bound(const Eigenvalues& l);

// The eigenvalues as the shape measures read them: each one within 16 roundings of the largest
// (16 eps x largest) is exactly 0. The solver's values are good to about 5 such roundings whatever
// the gaps between them, so the double zero of a rank-one quadric (an edge's direction quadric, a
// straight run) reads as the zeros it is, while a smallest eigenvalue the quadric does hold (a
// noisy straight run's 1e-8 x largest) keeps its size. A triple with a value that is not finite is
// returned as it is.
Eigenvalues settled_eigenvalues(const Eigenvalues& l);

// Anisotropy, planarity and linearity are taken from settled_eigenvalues(l) (the same values as l's
// own whenever no eigenvalue is within the solver's error of 0); normalized and trace from l itself.
struct ShapeMeasures {
  std::array<double, 3> normalized;  // li / (l1 + l2 + l3); each 0 when |sum| <= 1e-10
  double anisotropy;                 // l1 / l3; 0 when |l3| <= zero_eigenvalue_bound
  double planarity;                  // (l1 - l2) / (l1 + l2 + l3); 0 when that sum is <= 1e-10
  double linearity;                  // (l2 - l3) / (l1 + l2 + l3); 0 likewise
  double trace;
};
ShapeMeasures shape_measures(const Eigenvalues& l);

// Full summary of one quadric for the command boundary. `eigenvalues` holds the normalised
// eigenvalues, not the raw ones.
struct QuadricInfoData {
  std::array<std::array<double, 3>, 3> matrix;  // the input, as three rows
  std::array<double, 3> eigenvalues;            // normalised
  double trace;
  double frobenius_norm;
  double anisotropy;
  double planarity;
  double linearity;
};

// Eigenvalue summary of one quadric for the command boundary.
struct QuadricEigenvalueInfo {
  Eigenvalues eigenvalues;  // raw, l1 >= l2 >= l3
  std::array<double, 3> normalized_eigenvalues;
  double anisotropy;
  double planarity;
  double linearity;
  double trace;
};

// Both fail with the display text of the eigenvalue step's error ("Validation error: ...").
std::expected<QuadricInfoData, std::string> quadric_info(const Mat3& m);
std::expected<QuadricEigenvalueInfo, std::string> quadric_eigenvalue_info(const Mat3& m);

}  // namespace selvane::morphology
