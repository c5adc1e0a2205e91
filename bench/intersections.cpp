// Crossing-edge search: the all-pairs walk against the pruned search, on the largest real
// reconstruction of ../shared/data and on generated trees of growing size.
#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/structures/structure_commands.h"
#include "morphology/swc.h"

namespace {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using selvane::desktop::find_crossings;
using selvane::desktop::find_crossings_all_pairs;

const m::Dendrite& largest_real_tree() {
  static const m::Dendrite tree = [] {
    fs::path largest;
    std::uintmax_t largest_size = 0;
    for (const auto& entry : fs::recursive_directory_iterator(SELVANE_DATA_DIR)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".swc") continue;
      // The size test comes first, so a file is parsed only when it would become the new largest.
      // A file that fails to load is skipped and does not raise the bar. With `>`, a tie keeps the
      // file found first.
      if (entry.file_size() > largest_size && m::load_swc_dendrite(entry.path())) {
        largest = entry.path();
        largest_size = entry.file_size();
      }
    }
    auto loaded = m::load_swc_dendrite(largest);
    // A failed final load, including when no file qualified, stops the benchmark with an
    // exception.
    if (!loaded) throw std::runtime_error("no readable SWC file in the data folder");
    return std::move(*loaded);
  }();
  return tree;
}

// A branching random walk with 1 um steps, about the density of a real dendritic arbor.
m::Dendrite generated_tree(int samples) {
  // The seed is fixed, so a given sample count always yields the same tree, and runs stay
  // comparable.
  std::mt19937 random(7);
  std::normal_distribution<double> step(0.0, 0.6);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<m::SwcSample> list;
  list.reserve(static_cast<std::size_t>(samples));
  // The root is sample 1 at the origin, with parent -1.
  list.push_back({1, 1, 0, 0, 0, 1, -1});
  for (int id = 2; id <= samples; ++id) {
    // Mostly continue the last branch; now and then start a new one from an earlier sample.
    const int parent = pick(random) == 0 ? std::uniform_int_distribution<int>(1, id - 1)(random) : id - 1;
    // Ids start at 1 and are appended in order, so id k sits at index k-1. The reserve above keeps
    // `p` valid through the push_back that follows.
    const auto& p = list[static_cast<std::size_t>(parent - 1)];
    // The z step is scaled by 0.3, so its standard deviation is 0.18 against 0.6 in x and y. This
    // keeps the arbor flattened.
    list.push_back({id, 3, p.x + step(random), p.y + step(random), p.z + step(random) * 0.3, 0.5, parent});
  }
  auto tree = m::build_dendrite(std::move(list));
  if (!tree) throw std::runtime_error(tree.error().display());
  return std::move(*tree);
}

void BM_AllPairsRealFile(benchmark::State& state) {
  const auto& tree = largest_real_tree();
  for (auto _ : state) benchmark::DoNotOptimize(find_crossings_all_pairs(tree));
  state.counters["edges"] = static_cast<double>(tree.edges.size());
}
BENCHMARK(BM_AllPairsRealFile)->Unit(benchmark::kMillisecond);

void BM_PrunedRealFile(benchmark::State& state) {
  const auto& tree = largest_real_tree();
  for (auto _ : state) benchmark::DoNotOptimize(find_crossings(tree));
  state.counters["edges"] = static_cast<double>(tree.edges.size());
}
BENCHMARK(BM_PrunedRealFile)->Unit(benchmark::kMillisecond);

void BM_AllPairsGenerated(benchmark::State& state) {
  // The tree is built before the timed loop, once for each argument.
  const auto tree = generated_tree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(find_crossings_all_pairs(tree));
}
BENCHMARK(BM_AllPairsGenerated)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PrunedGenerated(benchmark::State& state) {
  const auto tree = generated_tree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(find_crossings(tree));
}
// Only the pruned search is given 200,000 samples.
BENCHMARK(BM_PrunedGenerated)->Arg(5000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
