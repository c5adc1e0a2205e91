// A second, plain reading of the evolving quadric: linear scans instead of hash tables, the zero
// step's edge found by scanning the edge list. On random trees with missing distances, shared
// distances, a displaced root and vertex quadrics, both must give bit-identical series.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/evolving_quadric.h"
#include "morphology/quadric.h"
#include "swc_rows.h"

namespace selvane::analysis {
namespace {

using morphology::Edge;
using morphology::Mat3;
using morphology::Vertex;
using morphology::VertexId;

// Null when no vertex has the id; with repeated ids the later vertex wins.
const Vertex* last_with_id(const std::vector<Vertex>& vs, VertexId id) {
  const Vertex* found = nullptr;
  for (const Vertex& v : vs) {
    if (v.id == id) found = &v;
  }
  return found;
}

EvolvingQuadricSeries reference(const morphology::Dendrite& tree) {
  const auto& vs = tree.vertices;
  const auto& es = tree.edges;
  std::vector<double> values;
  for (const Vertex& v : vs) {
    if (v.path_distance) values.push_back(*v.path_distance);
  }
  std::sort(values.begin(), values.end());
  // Steps are distinct bit patterns, so 1.0 and the next double above it stay two steps.
  values.erase(std::unique(values.begin(), values.end(),
                           [](double a, double b) {
                             return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
                           }),
               values.end());
  // The first vertex without a parent is the root; none leaves it null and skips the zero step's
  // extra edges.
  const Vertex* root = nullptr;
  for (const Vertex& v : vs) {
    if (!v.parent) {
      root = &v;
      break;
    }
  }
  // edge_in lets each edge enter once; second_in lets each vertex quadric enter once, though a
  // root child can be reached both at zero and in its own group.
  std::set<VertexId> entered;
  std::vector<bool> edge_in(es.size(), false);
  std::set<const Vertex*> second_in;
  Mat3 s{};
  auto add_second = [&](const Vertex* v) {
    if (v && v->second_quadric && second_in.insert(v).second) morphology::add_into(s, *v->second_quadric);
  };
  auto add_edge = [&](std::size_t e) {
    edge_in[e] = true;
    if (es[e].direction_quadric) morphology::add_into(s, *es[e].direction_quadric);
  };
  EvolvingQuadricSeries all;
  std::vector<int> counts;
  for (double value : values) {
    std::vector<const Vertex*> group;
    for (const Vertex& v : vs) {
      if (v.path_distance &&
          std::bit_cast<std::uint64_t>(*v.path_distance) == std::bit_cast<std::uint64_t>(value))
        group.push_back(&v);
    }
    for (const Vertex* v : group) entered.insert(v->id);
    // At the zero step each root child's quadric and its edge to the root enter even when the
    // child has no distance; only the first matching edge per child counts.
    if (value == 0.0 && root && root->children) {
      for (VertexId c : *root->children) {
        add_second(last_with_id(vs, c));
        for (std::size_t e = 0; e < es.size(); ++e) {
          if ((es[e].vertex1 == root->id && es[e].vertex2 == c) ||
              (es[e].vertex1 == c && es[e].vertex2 == root->id)) {
            if (!edge_in[e]) add_edge(e);
            break;
          }
        }
      }
    }
    for (const Vertex* v : group) add_second(v);
    // Any other edge enters once both its ends have entered, checked from the vertices of this
    // step; an edge to a vertex without a distance never enters this way.
    for (const Vertex* v : group) {
      for (std::size_t e = 0; e < es.size(); ++e) {
        if (es[e].vertex1 != v->id && es[e].vertex2 != v->id) continue;
        if (!edge_in[e] && entered.contains(es[e].vertex1) && entered.contains(es[e].vertex2)) add_edge(e);
      }
    }
    // Only vertices with a parent and a nonzero distance count towards the start.
    int n = 0;
    for (const Vertex* v : group) {
      const Vertex* looked = last_with_id(vs, v->id);
      if (looked->parent && looked->path_distance && *looked->path_distance != 0.0) ++n;
    }
    counts.push_back(n);
    const auto eigen = morphology::symmetric_eigen3(s);
    EXPECT_TRUE(eigen);
    all.time_steps.push_back(value);
    all.matrices.push_back(s);
    all.eigenvalues.push_back(eigen->values);
    all.eigenvectors.push_back(eigen->vectors);
  }
  // The output starts at the first step where the counts reach 3 in total. For root 0, a 2, b 3, c
  // 5 the counts 0, 1, 1, 1 give start 3: only step 5.
  std::size_t start = 0;
  for (int total = 0; start < counts.size(); ++start) {
    total += counts[start];
    if (total >= 3) break;
  }
  // Never reaching 3 outputs every step.
  if (start == counts.size()) start = 0;
  EvolvingQuadricSeries out;
  out.time_steps.assign(all.time_steps.begin() + start, all.time_steps.end());
  out.matrices.assign(all.matrices.begin() + start, all.matrices.end());
  out.eigenvalues.assign(all.eigenvalues.begin() + start, all.eigenvalues.end());
  out.eigenvectors.assign(all.eigenvectors.begin() + start, all.eigenvectors.end());
  return out;
}

TEST(EvolvingQuadricReference, RandomTreesAgree) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> coord(-3, 3);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    // Tree sizes cycle from 1 to 25 vertices.
    const int n = 1 + round % 25;
    std::vector<testing::Row> rows{{1, -1, 0, 0, 0}};
    for (int i = 2; i <= n; ++i) {
      // Each parent is an earlier row, so the rows always form one tree rooted at row 1.
      std::uniform_int_distribution<int> parent(1, i - 1);
      rows.push_back({i, parent(rng), double(coord(rng)), double(coord(rng)), double(coord(rng))});
    }
    morphology::Dendrite tree = testing::tree_of(rows);
    for (auto& v : tree.vertices) {
      const int r = pick(rng);
      // Draws 0 to 2 change the vertex; 3 to 9 leave it as built.
      if (r == 0) v.path_distance.reset();
      if (r == 1) v.path_distance = 2.0;  // shared steps
      if (r == 2) v.second_quadric = Mat3{1, 0.5, 0, 0.5, 2, 0, 0, 0, 3};
    }
    // A root distance of 0.25 removes the zero step.
    if (round % 7 == 3) tree.vertices.front().path_distance = 0.25;
    const auto actual = evolving_quadric(tree);
    ASSERT_TRUE(actual);
    const auto expected = reference(tree);
    // Exact equality, no tolerance.
    EXPECT_EQ(actual->time_steps, expected.time_steps);
    EXPECT_EQ(actual->matrices, expected.matrices);
    EXPECT_EQ(actual->eigenvalues, expected.eigenvalues);
    EXPECT_EQ(actual->eigenvectors, expected.eigenvectors);
  }
}

}  // namespace
}  // namespace selvane::analysis
