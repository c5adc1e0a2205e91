#include "morphology/tree.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include <gtest/gtest.h>

#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"

namespace selvane::morphology {
namespace {

Vertex vertex(VertexId id, std::optional<VertexId> parent, double x, double y, double z) {
  Vertex v;
  v.id = id;
  v.parent = parent;
  v.position = make_point(x, y, z);
  return v;
}

Mat3 scaled(double s, const Mat3& m) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r[i] = s * m[i];
  return r;
}

TEST(AssembleDendrite, EmptyAndSingleRoot) {
  const Dendrite empty = assemble_dendrite({}, {});
  EXPECT_TRUE(empty.vertices.empty());
  EXPECT_EQ(empty.node_quadric_sum, zero_matrix());
  EXPECT_EQ(empty.complement_quadric_sum, zero_matrix());
  EXPECT_EQ(empty.second_quadric_sum, zero_matrix());
  EXPECT_EQ(empty.direction_quadric_sum, zero_matrix());

  const Dendrite single = assemble_dendrite({vertex(1, std::nullopt, 3, 4, 5)}, {});
  EXPECT_EQ(single.vertices[0].path_distance, 0.0);
  EXPECT_FALSE(single.vertices[0].degree.has_value());
  EXPECT_FALSE(single.vertices[0].is_branch_point.has_value());
}

TEST(AssembleDendrite, ChainWeightsNodeQuadricsByDistance) {
  const Mat3 na{1, 0, 0, 0, 0, 0, 0, 0, 0};
  const Mat3 nb{0, 0, 0, 0, 1, 0, 0, 0, 2};
  const Mat3 second{1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<Vertex> vs = {vertex(1, std::nullopt, 0, 0, 0), vertex(2, 1, 1, 0, 0), vertex(3, 2, 1, 1, 0)};
  vs[0].node_quadric = Mat3{5, 5, 5, 5, 5, 5, 5, 5, 5};  // the root's distance is 0: adds nothing
  vs[1].node_quadric = na;
  vs[2].node_quadric = nb;
  vs[2].second_quadric = second;
  std::vector<Edge> es;
  for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 2}}) {
    Edge e;
    e.vertex1 = vs[a].id;
    e.vertex2 = vs[b].id;
    const Vec3 p1{vs[a].x(), vs[a].y(), vs[a].z()};
    const Vec3 p2{vs[b].x(), vs[b].y(), vs[b].z()};
    const EdgeQuadrics q = edge_quadrics(p1, p2);
    e.complement_quadric = q.complement;
    e.direction_quadric = q.direction;
    es.push_back(e);
  }
  const Dendrite t = assemble_dendrite(std::move(vs), std::move(es));
  EXPECT_EQ(t.vertices[0].path_distance, 0.0);
  EXPECT_EQ(t.vertices[1].path_distance, 1.0);
  EXPECT_EQ(t.vertices[2].path_distance, 2.0);
  Mat3 expected = scaled(1, na);
  add_into(expected, scaled(2, nb));
  EXPECT_EQ(t.node_quadric_sum, expected);
  EXPECT_EQ(t.second_quadric_sum, second);
  // One unit edge along x, one along y: direction sum diag(1, 1, 0), complement sum diag(1, 1, 2).
  EXPECT_EQ(t.direction_quadric_sum, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(t.complement_quadric_sum, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST(AssembleDendrite, PresetDistanceIsKept) {
  std::vector<Vertex> vs = {vertex(1, std::nullopt, 0, 0, 0), vertex(2, 1, 1, 0, 0)};
  vs[1].path_distance = 10.0;
  vs[1].node_quadric = Mat3{1, 0, 0, 0, 0, 0, 0, 0, 0};
  const Dendrite t = assemble_dendrite(std::move(vs), {});
  EXPECT_EQ(t.vertices[1].path_distance, 10.0);
  EXPECT_EQ(t.node_quadric_sum[0], 10.0);
}

TEST(AssembleDendrite, MissingParentsCyclesAndDuplicates) {
  // 2 -> 1 (absent); 3 -> 2: the walk ends at the last known ancestor.
  {
    const Dendrite t = assemble_dendrite({vertex(2, 1, 0, 0, 0), vertex(3, 2, 0, 3, 4)}, {});
    EXPECT_EQ(t.vertices[0].path_distance, 0.0);
    EXPECT_EQ(t.vertices[1].path_distance, 5.0);
  }
  // a and b name each other: each gets |a - b|.
  {
    const Dendrite t = assemble_dendrite({vertex(1, 2, 0, 0, 0), vertex(2, 1, 3, 4, 0)}, {});
    EXPECT_EQ(t.vertices[0].path_distance, 5.0);
    EXPECT_EQ(t.vertices[1].path_distance, 5.0);
  }
  // A longer cycle 1 -> 2 -> 3 -> 1 with a tail 4 -> 1: the walk stops at the first repeated id.
  {
    const Dendrite t = assemble_dendrite(
        {vertex(1, 3, 0, 0, 0), vertex(2, 1, 1, 0, 0), vertex(3, 2, 1, 1, 0), vertex(4, 1, 0, 0, 2)}, {});
    const double diag = std::sqrt(2.0);
    EXPECT_DOUBLE_EQ(*t.vertices[0].path_distance, diag + 1);      // 1 -> 3 -> 2, then 1 is seen
    EXPECT_DOUBLE_EQ(*t.vertices[1].path_distance, 1 + diag);      // 2 -> 1 -> 3
    EXPECT_DOUBLE_EQ(*t.vertices[3].path_distance, 2 + diag + 1);  // 4 -> 1 -> 3 -> 2
  }
  // Self parent: distance 0.
  {
    const Dendrite t = assemble_dendrite({vertex(1, 1, 5, 5, 5)}, {});
    EXPECT_EQ(t.vertices[0].path_distance, 0.0);
  }
  // Two vertices with id 2 at different places: the later one is the parent found, and both
  // carry the distance computed for the later one.
  {
    const Dendrite t = assemble_dendrite({vertex(1, std::nullopt, 0, 0, 0), vertex(2, 1, 1, 0, 0),
                                          vertex(2, 1, 0, 7, 0), vertex(3, 2, 0, 7, 1)},
                                         {});
    EXPECT_EQ(t.vertices[1].path_distance, 7.0);
    EXPECT_EQ(t.vertices[2].path_distance, 7.0);
    EXPECT_EQ(t.vertices[3].path_distance, 8.0);
  }
}

// The distance walk exactly as described: per vertex, up the parent links with a set of seen ids.
std::vector<double> literal_walk(const std::vector<Vertex>& vs) {
  std::unordered_map<VertexId, const Vertex*, VertexIdHash> index;
  for (const Vertex& v : vs) index[v.id] = &v;
  std::unordered_map<VertexId, double, VertexIdHash> recorded;
  for (const Vertex& v : vs) {
    double d = 0;
    if (v.path_distance) {
      d = *v.path_distance;
    } else if (v.parent) {
      std::unordered_set<VertexId, VertexIdHash> seen{v.id};
      const Vertex* c = &v;
      while (c->parent) {
        const VertexId p = *c->parent;
        if (!seen.insert(p).second) break;
        auto it = index.find(p);
        if (it == index.end()) break;
        const double dx = c->x() - it->second->x(), dy = c->y() - it->second->y(),
                     dz = c->z() - it->second->z();
        d += std::sqrt((dx * dx + dy * dy) + dz * dz);
        c = it->second;
      }
    }
    recorded[v.id] = d;
  }
  std::vector<double> out;
  for (const Vertex& v : vs) out.push_back(recorded[v.id]);
  return out;
}

// Random lists with repeated ids, missing parents, self links, cycles and preset distances: every
// path distance equals the literal walk, bit for bit.
TEST(AssembleDendrite, MatchesTheLiteralWalkOnArbitraryLinks) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> coord(-10, 10);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 40);
    const unsigned id_range = static_cast<unsigned>(std::max(1, n + 5 - static_cast<int>(rng() % 10)));
    std::vector<Vertex> vs;
    for (int i = 0; i < n; ++i) {
      const VertexId id = rng() % id_range;
      std::optional<VertexId> parent;
      if (rng() % 6 != 0) parent = rng() % (id_range + 3);
      vs.push_back(vertex(id, parent, coord(rng), coord(rng), coord(rng)));
      if (rng() % 25 == 0) vs.back().path_distance = coord(rng);
    }
    const std::vector<double> expected = literal_walk(vs);
    const Dendrite t = assemble_dendrite(vs, {});
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(*t.vertices[i].path_distance, expected[i]) << "round " << round << " vertex " << i;
    }
  }
}

// The literal walk for trees with unique ids, with parents resolved to list positions once and a
// stamp per position as the seen set, fast enough for chains thousands of samples deep.
std::vector<double> indexed_walk(const std::vector<Vertex>& vs) {
  const std::size_t none = vs.size();
  std::unordered_map<VertexId, std::size_t, VertexIdHash> index;
  for (std::size_t i = 0; i < vs.size(); ++i) index[vs[i].id] = i;
  EXPECT_EQ(index.size(), vs.size()) << "ids must be unique";
  std::vector<std::size_t> parent(vs.size(), none);
  for (std::size_t i = 0; i < vs.size(); ++i) {
    if (!vs[i].parent) continue;
    if (auto it = index.find(*vs[i].parent); it != index.end()) parent[i] = it->second;
  }
  std::vector<std::size_t> seen(vs.size(), none);
  std::vector<double> out;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    double d = 0;
    seen[i] = i;
    for (std::size_t c = i; parent[c] != none && seen[parent[c]] != i; c = parent[c]) {
      seen[parent[c]] = i;
      const Vertex& a = vs[c];
      const Vertex& b = vs[parent[c]];
      const double dx = a.x() - b.x(), dy = a.y() - b.y(), dz = a.z() - b.z();
      d += std::sqrt((dx * dx + dy * dy) + dz * dz);
    }
    out.push_back(d);
  }
  return out;
}

// The distances of a built tree against the walk over the same vertices, bit for bit.
void expect_walk_distances(const Dendrite& tree, const std::string& what) {
  std::vector<Vertex> bare = tree.vertices;
  for (Vertex& v : bare) v.path_distance.reset();
  const std::vector<double> expected = indexed_walk(bare);
  ASSERT_EQ(expected.size(), tree.vertices.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double got = *tree.vertices[i].path_distance;
    ASSERT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0)
        << what << " vertex " << i << ": " << got << " vs " << expected[i];
  }
}

// Every real reconstruction, whole and per compartment, and generated trees with chains thousands
// of samples deep: the same sums as the walk, to the last bit.
TEST(AssembleDendrite, DistancesEqualTheWalkOnRealAndDeepTrees) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SELVANE_DATA_DIR)) {
    if (entry.path().extension() != ".swc") continue;
    auto tree = load_swc_dendrite(entry.path());
    if (!tree) continue;
    ++files;
    expect_walk_distances(*tree, entry.path().string());
    auto neuron = neuron_from_swc_file(entry.path());
    ASSERT_TRUE(neuron) << entry.path();
    for (const auto* part : {&neuron->soma, &neuron->axon, &neuron->basal_dendrite, &neuron->apical_dendrite}) {
      if (*part) expect_walk_distances(**part, entry.path().string() + " compartment");
    }
  }
  EXPECT_GT(files, 15);

  // A chain of 5,000 samples with a bushy tree of 3,000 more hanging from random points of it, in a
  // shuffled list order (children before parents, roots in the middle).
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> step(-1.5, 1.5);
  std::vector<Vertex> vs;
  for (VertexId id = 1; id <= 8000; ++id) {
    std::optional<VertexId> parent;
    if (id > 1) parent = id <= 5000 ? id - 1 : 1 + rng() % (id - 1);
    const Vertex* p = parent ? &vs[*parent - 1] : nullptr;
    vs.push_back(vertex(id, parent, (p ? p->x() : 0) + step(rng), (p ? p->y() : 0) + step(rng),
                        (p ? p->z() : 0) + step(rng)));
  }
  vs.push_back(vertex(9000, std::nullopt, 3, 4, 5));  // a second root
  vs.push_back(vertex(9001, 9000, 1e300, 0, 0));      // huge and infinite lengths stay as the walk has them
  vs.push_back(vertex(9002, 9001, -1e300, 0, 0));
  std::shuffle(vs.begin(), vs.end(), rng);
  expect_walk_distances(assemble_dendrite(vs, {}), "generated");
}

TEST(AddChild, NoRepeatsAndDegree) {
  Vertex root = vertex(1, std::nullopt, 0, 0, 0);
  add_child(root, 2);
  EXPECT_EQ(root.children, (std::vector<VertexId>{2}));
  EXPECT_EQ(root.degree, 1u);
  EXPECT_EQ(root.is_branch_point, false);
  add_child(root, 3);
  add_child(root, 3);
  EXPECT_EQ(root.children, (std::vector<VertexId>{2, 3}));
  EXPECT_EQ(root.degree, 2u);
  EXPECT_EQ(root.is_branch_point, true);

  Vertex inner = vertex(2, 1, 0, 0, 0);
  add_child(inner, 4);
  EXPECT_EQ(inner.degree, 2u);
  inner.degree = 99;  // recomputed even when the child is already listed
  add_child(inner, 4);
  EXPECT_EQ(inner.degree, 2u);
  EXPECT_EQ(inner.is_branch_point, false);
}

TEST(SetVertexPosition, CopiesKeepTheOldPoint) {
  Dendrite t = assemble_dendrite({vertex(1, std::nullopt, 1, 2, 3)}, {});
  const Dendrite copy = t;
  EXPECT_EQ(copy.vertices[0].position, t.vertices[0].position);  // shared
  set_vertex_position(t.vertices[0], 7, 8, 9);
  EXPECT_EQ(t.vertices[0].x(), 7);
  EXPECT_EQ(t.vertices[0].z(), 9);
  EXPECT_EQ(copy.vertices[0].x(), 1);
  EXPECT_EQ(copy.vertices[0].z(), 3);
  EXPECT_EQ(t.vertices[0].path_distance, 0.0);
}

TEST(EdgeQuadrics, TracesAndZeroLength) {
  const EdgeQuadrics q = edge_quadrics({1, 1, 1}, {3, 4, 7});  // L = 7
  EXPECT_NEAR(q.direction[0] + q.direction[4] + q.direction[8], 7, 1e-13);
  EXPECT_NEAR(q.complement[0] + q.complement[4] + q.complement[8], 14, 1e-13);
  EXPECT_NEAR(q.direction[1], 7 * (2.0 / 7) * (3.0 / 7), 1e-14);
  EXPECT_EQ(q.direction[1], q.direction[3]);

  // Two samples at one point: zero quadrics, not NaN, so the tree's sums stay finite.
  const EdgeQuadrics zero = edge_quadrics({2, 2, 2}, {2, 2, 2});
  EXPECT_EQ(zero.direction, zero_matrix());
  EXPECT_EQ(zero.complement, zero_matrix());
  Edge e;
  e.complement_quadric = zero.complement;
  e.direction_quadric = zero.direction;
  const Dendrite t = assemble_dendrite({vertex(1, std::nullopt, 2, 2, 2), vertex(2, 1, 2, 2, 2)}, {e});
  EXPECT_EQ(t.direction_quadric_sum, zero_matrix());
  auto l = symmetric_eigenvalues_3x3(t.complement_quadric_sum);
  ASSERT_TRUE(l.has_value());
  EXPECT_FALSE(std::isnan((*l)[0]));
}

}  // namespace
}  // namespace selvane::morphology
