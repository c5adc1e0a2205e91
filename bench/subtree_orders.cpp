// Subtree sizes and Strahler orders of a 200,000-vertex unbranched chain, listed root first (every
// vertex waits for the one after it) and leaf first, and of a generated branched tree. One ordered
// sweep settles them where repeated passes over the vertex list would need one pass per vertex.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "desktop/analysis/commands.h"
#include "morphology/tree.h"

namespace {

using namespace selvane;

std::vector<morphology::Vertex> chain(std::size_t n, bool root_first) {
  std::vector<morphology::Vertex> vertices(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = root_first ? k : n - 1 - k;
    vertices[at].id = k;
    if (k + 1 < n) morphology::add_child(vertices[at], k + 1);
  }
  return vertices;
}

std::vector<morphology::Vertex> branched(std::size_t n) {
  std::mt19937_64 rng(5);
  std::vector<morphology::Vertex> vertices(n);
  for (std::size_t k = 0; k < n; ++k) {
    vertices[k].id = k;
    if (k > 0) {
      const std::size_t parent = k < 50 ? k - 1 : k - 1 - rng() % 40;
      morphology::add_child(vertices[parent], k);
    }
  }
  return vertices;
}

void run(benchmark::State& state, const std::vector<morphology::Vertex>& vertices) {
  for (auto _ : state) {
    auto orders = desktop::subtree_orders(vertices);
    benchmark::DoNotOptimize(orders);
  }
  state.counters["vertices"] = static_cast<double>(vertices.size());
}

void BM_SubtreeOrders_Chain200k_RootFirst(benchmark::State& s) {
  static const auto v = chain(200'000, true);
  run(s, v);
}
void BM_SubtreeOrders_Chain200k_LeafFirst(benchmark::State& s) {
  static const auto v = chain(200'000, false);
  run(s, v);
}
void BM_SubtreeOrders_Branched200k(benchmark::State& s) {
  static const auto v = branched(200'000);
  run(s, v);
}

BENCHMARK(BM_SubtreeOrders_Chain200k_RootFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtreeOrders_Chain200k_LeafFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtreeOrders_Branched200k)->Unit(benchmark::kMillisecond);

}  // namespace
