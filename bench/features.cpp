// Feature vector and L-measure metrics on the largest real reconstruction and on a generated
// 100,000-vertex tree. Run: bench_features (the real file comes from ../shared/data).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "analysis/features.h"
#include "analysis/lmeasure.h"
#include "analysis/sholl.h"
#include "morphology/swc.h"

namespace {

using namespace selvane;

// Scans vertices in stored order and returns the position of the first one with no parent; a tree
// where every vertex has a parent, or no vertices at all, falls back to the origin.
morphology::Vec3 analysis_centre(const morphology::Dendrite& tree) {
  for (const auto& v : tree.vertices) {
    if (!v.parent) return {v.x(), v.y(), v.z()};
  }
  return {0, 0, 0};
}

const morphology::Dendrite& real_tree() {
  // Built once, on first use, in a function-local static, so the file is read outside every timed
  // loop and both real-tree benchmarks share it; a load failure throws instead of returning a
  // partial tree.
  static const morphology::Dendrite tree = [] {
    auto t = morphology::load_swc_dendrite(std::string(SELVANE_DATA_DIR) + "/morphio/nrn_ordering.swc");
    if (!t) throw std::runtime_error(t.error().display());
    return *t;
  }();
  return tree;
}

// A neuron-like tree: unbranched runs of 50 samples, 2 micrometres apart with a slow random turn,
// each run starting from a random earlier sample.
const morphology::Dendrite& generated_tree() {
  static const morphology::Dendrite tree = [] {
    constexpr int kVertices = 100'000;
    constexpr int kRun = 50;
    // A fixed seed gives the same 100,000-vertex tree on every run, so timings stay comparable.
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> turn(0, 0.3);
    std::vector<morphology::SwcSample> samples;
    samples.reserve(kVertices);
    // The root: id 1, type 1, at the origin, radius 5, parent -1; every other sample is type 3
    // with radius 1.
    samples.push_back({1, 1, 0, 0, 0, 5, -1});
    while (static_cast<int>(samples.size()) < kVertices) {
      // Copied, not referenced: the push_back calls below may reallocate samples and would leave a
      // reference dangling.
      const auto from = samples[std::uniform_int_distribution<std::size_t>(0, samples.size() - 1)(rng)];
      double dx = turn(rng), dy = turn(rng), dz = turn(rng);
      double x = from.x, y = from.y, z = from.z;
      std::int32_t parent = from.id;
      // The size check inside the run stops generation at exactly kVertices, so the last run may
      // be shorter than 50.
      for (int k = 0; k < kRun && static_cast<int>(samples.size()) < kVertices; ++k) {
        dx += turn(rng);
        dy += turn(rng);
        dz += turn(rng);
        // The direction drifts by a random walk, and dividing by its length makes every step
        // exactly 2 units; the 1e-12 keeps the division finite if the drift sums to zero.
        const double norm = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-12;
        x += 2 * dx / norm;
        y += 2 * dy / norm;
        z += 2 * dz / norm;
        // Ids are one more than the sample's index, so each parent id always names an earlier
        // sample.
        const auto id = static_cast<std::int32_t>(samples.size() + 1);
        samples.push_back({id, 3, x, y, z, 1, parent});
        parent = id;
      }
    }
    auto t = morphology::build_dendrite(std::move(samples));
    if (!t) throw std::runtime_error(t.error().display());
    return *t;
  }();
  return tree;
}

void run_features(benchmark::State& state, const morphology::Dendrite& tree) {
  const auto centre = analysis_centre(tree);
  // The centre is found before the loop, so only the extraction is timed.
  for (auto _ : state) {
    auto f = analysis::extract_feature_vector(tree, centre);
    benchmark::DoNotOptimize(f);
  }
  state.counters["vertices"] = static_cast<double>(tree.vertices.size());
  // An iteration-invariant rate multiplies the vertex count by the iterations and divides by
  // elapsed time, giving vertices per second.
  state.counters["vertices/s"] = benchmark::Counter(static_cast<double>(tree.vertices.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void run_lmeasure(benchmark::State& state, const morphology::Dendrite& tree) {
  const auto centre = analysis_centre(tree);
  for (auto _ : state) {
    auto m = analysis::lmeasure_metrics(tree, centre);
    benchmark::DoNotOptimize(m);
  }
  state.counters["vertices/s"] = benchmark::Counter(static_cast<double>(tree.vertices.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void run_sholl(benchmark::State& state, const morphology::Dendrite& tree) {
  const auto centre = analysis_centre(tree);
  std::size_t bins = 0;
  for (auto _ : state) {
    auto p = analysis::sholl_analysis(tree, centre, 10, std::nullopt);
    // Keeps the bin count of the last iteration; 0 if the analysis returned no profile.
    bins = p ? p->bins.size() : 0;
    benchmark::DoNotOptimize(p);
  }
  state.counters["bins"] = static_cast<double>(bins);
}

void BM_FeatureVector_RealLargest(benchmark::State& s) { run_features(s, real_tree()); }
void BM_FeatureVector_Generated100k(benchmark::State& s) { run_features(s, generated_tree()); }
void BM_LMeasure_RealLargest(benchmark::State& s) { run_lmeasure(s, real_tree()); }
void BM_LMeasure_Generated100k(benchmark::State& s) { run_lmeasure(s, generated_tree()); }
void BM_Sholl_Generated100k(benchmark::State& s) { run_sholl(s, generated_tree()); }

BENCHMARK(BM_FeatureVector_RealLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureVector_Generated100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LMeasure_RealLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LMeasure_Generated100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sholl_Generated100k)->Unit(benchmark::kMillisecond);

}  // namespace
