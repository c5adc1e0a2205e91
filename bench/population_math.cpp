// The population mathematics on generated populations of N = 200, 1,000 and 5,000 samples of 31
// features: the normalised dissimilarity matrix, classical scaling, stress majorisation and average
// clustering. Each reports seconds per run; the growth with N is read across the three sizes
// (quadratic steps grow 25x from 1,000 to 5,000, cubic ones 125x). Run: bench_population_math.
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "population/clustering.h"
#include "population/dissimilarity.h"
#include "population/mds.h"

namespace {

namespace p = selvane::population;
using selvane::analysis::MorphologyFeatures;

// Samples from a few groups, with features of different scales, as a collection of cells is.
std::vector<MorphologyFeatures> population(std::size_t n) {
  // Seeding with n makes each size's population fixed. BM_Dissimilarity and matrix() both call
  // population(n), so they see identical data.
  std::mt19937_64 random(n);
  std::normal_distribution<double> normal(0, 1);
  std::vector<MorphologyFeatures> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // group = i % 4 shifts most features by a multiple of group, giving four clusters. For
    // example, i = 6 is group 2, so n_vertices is 1100 plus 50 times the absolute value of a
    // normal draw.
    const double group = static_cast<double>(i % 4);
    auto& f = out[i];
    // std::abs makes the noise only raise a count above its group base, never lower it, before the
    // cast to an unsigned type.
    f.n_vertices = static_cast<std::uint64_t>(500 + 300 * group + 50 * std::abs(normal(random)));
    // One edge fewer than vertices, and one terminal more than branch points, keeps the counts
    // consistent with each other.
    f.n_edges = f.n_vertices - 1;
    f.n_branch_points = static_cast<std::uint64_t>(20 + 10 * group + 5 * std::abs(normal(random)));
    f.n_terminals = f.n_branch_points + 1;
    f.n_stems = static_cast<std::uint64_t>(3 + group);
    f.total_length = 2000 + 800 * group + 150 * normal(random);
    f.avg_branch_length = 4 + group + normal(random) * 0.3;
    f.max_branch_length = 20 + 5 * group + normal(random);
    f.std_branch_length = 2 + normal(random) * 0.1;
    f.max_euclidean_distance = 300 + 50 * group + 20 * normal(random);
    f.max_path_distance = 500 + 60 * group + 30 * normal(random);
    f.avg_terminal_path_distance = 250 + 20 * normal(random);
    f.max_branch_order = static_cast<std::uint64_t>(8 + group + std::abs(normal(random)) * 2);
    f.avg_branch_order = 4 + group * 0.5 + normal(random) * 0.2;
    f.avg_bifurcation_angle = 1 + normal(random) * 0.1;
    f.avg_partition_asymmetry = 0.5 + normal(random) * 0.05;
    f.avg_tortuosity = 1.2 + normal(random) * 0.02;
    f.avg_contraction = 0.8 + normal(random) * 0.02;
    f.hausdorff_dimension = 1.3 + normal(random) * 0.05;
    f.sholl_max_intersections = static_cast<std::uint64_t>(10 + 4 * group + std::abs(normal(random)) * 3);
    f.sholl_critical_radius = 100 + 20 * group + 10 * normal(random);
    f.sholl_enclosing_radius = 300 + 40 * group + 10 * normal(random);
    f.sholl_regression_coefficient = 0.01 + normal(random) * 0.001;
    // The quadric traces reach about 1e5 while other features sit near 0.01 or 1, so the features
    // span very different scales.
    f.node_quadric_trace = 1e5 * (1 + group) + 1e4 * normal(random);
    f.edge_quadric_trace = 4e3 * (1 + group) + 300 * normal(random);
    // The eigenvalues are derived from the traces, not drawn separately, so each pair moves
    // together.
    f.node_quadric_max_eigenvalue = f.node_quadric_trace / 3;
    f.edge_quadric_max_eigenvalue = f.edge_quadric_trace / 3;
  }
  return out;
}

// Keeps one matrix per n in a static map. The MDS and clustering benchmarks then time only their
// own step, and each size's matrix is built once for all of them. The returned reference stays
// valid, because std::map does not move its elements when others are inserted.
const p::DissimilarityMatrix& matrix(std::size_t n) {
  static std::map<std::size_t, p::DissimilarityMatrix> cache;
  auto found = cache.find(n);
  if (found == cache.end()) {
    found = cache.emplace(n, p::dissimilarity_matrix(population(n), std::nullopt, p::DistanceMetric::Euclidean,
                                                     std::nullopt, true))
                .first;
  }
  return found->second;
}

// The features are built outside the loop, so only the matrix is timed. There are n(n-1)/2 pairs,
// for example 499,500 at n = 1000. The iteration-invariant rate multiplies this by the iterations
// and divides by the time.
void BM_Dissimilarity(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto features = population(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        p::dissimilarity_matrix(features, std::nullopt, p::DistanceMetric::Euclidean, std::nullopt, true));
  }
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(n * (n - 1) / 2), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ClassicalMds(benchmark::State& state) {
  const auto& d = matrix(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(p::classical_mds(d, 2));
}

void BM_SmacofMds(benchmark::State& state) {
  const auto& d = matrix(static_cast<std::size_t>(state.range(0)));
  double iterations = 0;
  for (auto _ : state) {
    // The iteration count of the last run is kept. With Iterations(1), that is the count of the
    // single run.
    auto result = p::smacof_mds(d, 2);
    iterations = static_cast<double>(result->n_iterations);
    benchmark::DoNotOptimize(result);
  }
  state.counters["iterations"] = iterations;
}

void BM_Clustering(benchmark::State& state) {
  const auto& d = matrix(static_cast<std::size_t>(state.range(0)));
  // The second argument holds the enum's integer value, cast back here. The label shows its name
  // in the report.
  const auto method = static_cast<p::LinkageMethod>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(p::hierarchical_clustering(d, method));
  state.SetLabel(p::linkage_method_name(method));
}

// One iteration per size, reported in seconds. Each size's figure is therefore a single run, not
// an average.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_Dissimilarity)->Apply(sizes);
BENCHMARK(BM_ClassicalMds)->Apply(sizes);
BENCHMARK(BM_SmacofMds)->Apply(sizes);
// ArgsProduct gives all nine pairs of size and linkage method.
BENCHMARK(BM_Clustering)
    ->ArgsProduct({{200, 1000, 5000},
                   {static_cast<long>(p::LinkageMethod::Average), static_cast<long>(p::LinkageMethod::Single),
                    static_cast<long>(p::LinkageMethod::Ward)}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
