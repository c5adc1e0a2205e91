// Cost of one call of each closed-form eigen-solver, on a rotating set of random symmetric matrices
// (positive semi-definite, like the quadric sums of real trees).
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "morphology/quadric.h"

namespace {

using selvane::morphology::Mat3;

// Each matrix is AᵀA for a random 3×3 A, stored row-major, so it is symmetric and positive
// semi-definite by construction. Seed 7 yields the same 1,024 matrices on every run.
std::vector<Mat3> random_quadrics(std::size_t count) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  std::vector<Mat3> out(count);
  for (Mat3& g : out) {
    Mat3 a;
    for (double& x : a) x = entry(rng);
    g = Mat3{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) g[3 * i + j] += a[3 * k + i] * a[3 * k + j];
  }
  return out;
}

void BM_symmetric_eigenvalues_3x3(benchmark::State& state) {
  const auto matrices = random_quadrics(1024);
  std::size_t i = 0;
  for (auto _ : state) {
    // i++ & 1023 cycles through the 1,024 matrices, since 1024 is a power of two. Both solvers see
    // the same sequence.
    auto result = selvane::morphology::symmetric_eigenvalues_3x3(matrices[i++ & 1023]);
    benchmark::DoNotOptimize(result);
  }
  // One item per call, so items/s is solver calls per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_symmetric_eigenvalues_3x3);

void BM_symmetric_eigen3(benchmark::State& state) {
  const auto matrices = random_quadrics(1024);
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = selvane::morphology::symmetric_eigen3(matrices[i++ & 1023]);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_symmetric_eigen3);

}  // namespace
