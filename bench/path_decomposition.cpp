// Path decomposition (each criterion) and the evolving quadric (whole tree, and once per decomposed
// path as the stored-quadric recompute does it) on the largest real SWC reconstruction of the shared
// data and on a generated 100,000-vertex tree. Reports vertices per second.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/evolving_quadric.h"
#include "analysis/path_decomposition.h"
#include "analysis/segment_quadrics.h"
#include "morphology/swc.h"
#include "morphology/tree.h"

namespace {

using namespace selvane;
using analysis::PathCriterion;
using morphology::Dendrite;

// The largest SWC file of the shared data that reads as a tree.
const Dendrite& real_tree() {
  // Sorts every .swc path by size, largest first, and returns the first that loads. The file size
  // is read again on each comparison.
  static const Dendrite tree = [] {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(SELVANE_DATA_DIR)) {
      if (e.is_regular_file() && e.path().extension() == ".swc") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    for (const auto& f : files) {
      if (auto t = morphology::load_swc_dendrite(f)) {
        std::fprintf(stderr, "real tree: %s, %zu vertices\n", f.c_str(), t->vertices.size());
        return std::move(*t);
      }
    }
    std::fprintf(stderr, "no readable SWC file under %s\n", SELVANE_DATA_DIR);
    // Without a readable file, the benchmarks still run, but on an empty tree, so every
    // vertices-per-second figure is zero.
    return Dendrite{};
  }();
  return tree;
}

// A neuron-like tree: unbranched runs of 10 to 40 steps of about one micrometre in a wandering
// direction, each ending in a bifurcation, grown breadth first until 100,000 vertices.
const Dendrite& generated_tree() {
  static const Dendrite tree = [] {
    constexpr std::size_t target = 100'000;
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> run_length(10, 40);
    std::normal_distribution<double> wobble(0.0, 0.3);
    std::vector<morphology::Vertex> vertices;
    std::vector<morphology::Edge> edges;
    vertices.reserve(target);
    edges.reserve(target);
    struct Tip {
      std::size_t index;
      morphology::Vec3 direction;
    };
    // Appends a child of `vertices[parent]` and returns its index. The id is the index plus one,
    // so the two stay in step. The radius shrinks with count: the vertex at index 1000 gets
    // 1/(1+1) = 0.5. Path distance is the parent's plus the Euclidean step length. Each edge gets
    // its segment quadrics as it is made.
    auto add = [&](std::size_t parent, const morphology::Vec3& p) {
      morphology::Vertex v;
      v.id = vertices.size() + 1;
      v.position = morphology::make_point(p[0], p[1], p[2]);
      v.radius = 1.0 / (1.0 + 0.001 * static_cast<double>(vertices.size()));
      // Both `up` and `vertices[parent]` are used before the push_back. The reserve of `target`
      // keeps them valid, because the loops stop at `target` vertices.
      const morphology::Vertex& up = vertices[parent];
      const morphology::Vec3 q{up.x(), up.y(), up.z()};
      v.parent = up.id;
      // Every parent carries a path distance, since the root is given 0 below and each added
      // vertex gets one.
      v.path_distance = *up.path_distance + std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
      edges.push_back(analysis::segment_quadrics(up.id, q, v.id, p));
      morphology::add_child(vertices[parent], v.id);
      vertices.push_back(std::move(v));
      return vertices.size() - 1;
    };
    morphology::Vertex root;
    root.id = 1;
    root.radius = 5;
    root.path_distance = 0;
    vertices.push_back(root);
    // Three tips leave the root, along +x, -x and +y.
    std::vector<Tip> tips{{0, {1, 0, 0}}, {0, {-1, 0, 0}}, {0, {0, 1, 0}}};
    // Tips are consumed in the order they were queued, which gives breadth-first growth. The
    // vector grows while it is read, so it is walked by index.
    for (std::size_t next = 0; next < tips.size() && vertices.size() < target; ++next) {
      // This is a copy, because the push_back below may reallocate `tips`.
      Tip tip = tips[next];
      const int steps = run_length(rng);
      for (int s = 0; s < steps && vertices.size() < target; ++s) {
        auto& d = tip.direction;
        // Jitters the direction, then normalizes it, so every step has unit length.
        for (double& c : d) c += wobble(rng);
        const double n = std::hypot(d[0], d[1], d[2]);
        for (double& c : d) c /= n;
        const auto& at = vertices[tip.index];
        tip.index = add(tip.index, {at.x() + d[0], at.y() + d[1], at.z() + d[2]});
      }
      // Queues two identical copies of the finished tip. They diverge only through later wobble,
      // and this forms the bifurcation.
      for (int k = 0; k < 2; ++k) tips.push_back(tip);
    }
    return morphology::assemble_dendrite(std::move(vertices), std::move(edges));
  }();
  return tree;
}

// The tree is passed as a function, so each static tree is built on first use inside a run rather
// than at registration.
void run_decomposition(benchmark::State& state, const Dendrite& (*tree)(), PathCriterion criterion) {
  const Dendrite& t = tree();
  for (auto _ : state) {
    auto d = analysis::decompose_paths(t.vertices, t.edges, criterion);
    benchmark::DoNotOptimize(d.paths.data());
  }
  // Counting vertices per iteration makes the reported rate vertices per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.vertices.size()));
}

void run_evolving_quadric(benchmark::State& state, const Dendrite& (*tree)()) {
  const Dendrite& t = tree();
  for (auto _ : state) {
    auto s = analysis::evolving_quadric(t);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.vertices.size()));
}

// One series per path of the Length decomposition: every call reads the whole tree.
void run_evolving_quadric_by_path(benchmark::State& state, const Dendrite& (*tree)()) {
  const Dendrite& t = tree();
  // The Length decomposition is computed once, outside the timed loop, so only the per-path series
  // are timed.
  const auto d = analysis::decompose_paths(t.vertices, t.edges, PathCriterion::length());
  for (auto _ : state) {
    for (const auto& p : d.paths) {
      auto s = analysis::evolving_quadric_by_path(t.vertices, t.edges, p.vertex_ids);
      benchmark::DoNotOptimize(s);
    }
  }
  // Reports how many series each iteration computes.
  state.counters["paths"] = static_cast<double>(d.paths.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.vertices.size()));
}

// Every criterion is timed on both trees. Combined weights all four criteria equally.
BENCHMARK_CAPTURE(run_decomposition, real_length, real_tree, PathCriterion::length())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, real_straightness, real_tree, PathCriterion::straightness())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, real_centrality, real_tree, PathCriterion::centrality())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, real_radius, real_tree, PathCriterion::radius())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, real_combined, real_tree,
                  PathCriterion::combined(0.25, 0.25, 0.25, 0.25))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, generated_length, generated_tree, PathCriterion::length())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, generated_straightness, generated_tree, PathCriterion::straightness())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, generated_centrality, generated_tree, PathCriterion::centrality())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, generated_radius, generated_tree, PathCriterion::radius())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_decomposition, generated_combined, generated_tree,
                  PathCriterion::combined(0.25, 0.25, 0.25, 0.25))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_evolving_quadric, real, real_tree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_evolving_quadric, generated, generated_tree)->Unit(benchmark::kMillisecond);
// The per-path series runs only on the real tree.
BENCHMARK_CAPTURE(run_evolving_quadric_by_path, real, real_tree)->Unit(benchmark::kMillisecond);

}  // namespace
