#pragma once
// Distances between symmetric positive-definite 3x3 matrices (a structure's summed edge quadric
// seen as an ellipsoid) under five metrics, with the eigenvalues of both matrices and the
// generalized eigenvalues of the pair. Matrices are nine doubles, row-major.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/quadric.h"

namespace selvane::population {

enum class EllipsoidMetric { FisherRao, LogEuclidean, AffineInvariant, Frobenius, LogDet };

// "FisherRao", "LogEuclidean", "AffineInvariant", "Frobenius", "LogDet".
const char* ellipsoid_metric_name(EllipsoidMetric metric);

// "fisherrao"/"fisher_rao", "logeuclidean"/"log_euclidean", "affineinvariant"/"affine_invariant",
// "frobenius", "logdet"/"log_det", matched in full after lower-casing, untrimmed. Error:
// "Unknown ellipsoid metric: {}" with the text as received.
std::expected<EllipsoidMetric, std::string> parse_ellipsoid_metric(std::string_view text);

struct EllipsoidComparison {
  double distance = 0;  // may be +inf (singular or non-positive matrices) or NaN
  EllipsoidMetric metric = EllipsoidMetric::FisherRao;
  morphology::Eigenvalues eigenvalues1{};  // descending; zeros when the matrix is not symmetric
  morphology::Eigenvalues eigenvalues2{};
  // Eigenvalues of A^-1 B, descending, from the cubic in closed form (the real parts where two roots
  // are complex); only for FisherRao and AffineInvariant, and only when |det A| >= 1e-10.
  std::optional<std::array<double, 3>> generalized_eigenvalues;
};

// Never fails: trouble shows as an infinite distance, zero eigenvalues or absent generalized
// eigenvalues.
EllipsoidComparison compare_ellipsoids(const morphology::Mat3& a, const morphology::Mat3& b,
                                       EllipsoidMetric metric);

// tr(Y^-1 X) - ln det(Y^-1 X) - 3; +inf when |det Y| < 1e-10 or det(Y^-1 X) <= 0.
double logdet_divergence(const morphology::Mat3& x, const morphology::Mat3& y);

// The matrix logarithm sum ln(max(l_i, 1e-10)) e_i e_i^T over an orthonormal eigenbasis (eigenvalues
// at or below 1e-10 count as 1e-10). Fails like symmetric_eigen3 on a matrix that is not symmetric.
morphology::Result<morphology::Mat3> spd_log(const morphology::Mat3& m);

// The closed-form eigenvalues of a symmetric matrix with an orthonormal basis of eigenvectors, also
// where eigenvalues repeat (then any orthonormal basis of the repeated eigenspace). The eigenvector
// of the best separated eigenvalue is the closed-form one; the other two diagonalise the matrix
// within its orthogonal complement.
morphology::Result<morphology::EigenDecomposition> orthonormal_eigen3(const morphology::Mat3& m);

}  // namespace selvane::population
