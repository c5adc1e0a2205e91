/*
 * Checks that the records built from a dendrite and from quadric analysis serialize to JSON with a
 * fixed key order, ids as decimal strings, and null for absent or non-finite numbers. Two helpers
 * support this: one parses SWC text with parse_swc_text and then build_dendrite, and one lists an
 * object's keys in order. The later tests stream the same records through JsonWriter, using
 * write_json and the writers that read the tree directly. They compare that text byte for byte
 * with an ordered_json dump and check that dendrite_text_bound covers the written length. Each
 * test builds its own inputs and shares no state.
 */
#include "desktop/structures/tree_records.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/json_writer.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {
namespace {

namespace m = selvane::morphology;
using nlohmann::ordered_json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kMinusTwo = "340282366920938463463374607431768211454";  // 2^128 - 2

// ordered_json iterates in insertion order, so the returned list shows the serializer's key order
// and ElementsAre catches any reordering.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

// Each failure is reported with the error's display text; the SWC texts passed in here are meant
// to parse and build.
m::Dendrite tree_from_swc(const char* text) {
  auto samples = m::parse_swc_text(text);
  EXPECT_TRUE(samples.has_value()) << samples.error().display();
  auto tree = m::build_dendrite(std::move(*samples));
  EXPECT_TRUE(tree.has_value()) << tree.error().display();
  return std::move(*tree);
}

// Key order, nulls for absent optionals and non-finite numbers, and the 39-digit id of sample -2,
// fixed byte for byte.
TEST(TreeRecords, DendriteGoldenJson) {
  // The tree is built by hand rather than from SWC so the root can carry the id of sample -2 and
  // the third vertex can be left with no parent, children, radius, degree or path distance.
  m::Dendrite tree;
  m::Vertex root;
  root.id = m::vertex_id_from_swc(-2);
  root.children = std::vector<m::VertexId>{7};
  root.position = m::make_point(0, 0, 0);
  root.radius = 1.5;
  root.degree = 1;
  root.is_branch_point = false;
  root.path_distance = 0.0;
  m::Vertex child;
  child.id = 7;
  child.parent = m::vertex_id_from_swc(-2);
  child.position = m::make_point(3, 4, 0);
  child.radius = 0.25;
  child.degree = 1;
  child.is_branch_point = false;
  child.path_distance = 5.0;
  m::Vertex odd;  // no parent, no children, nothing computed, coordinates not finite
  odd.id = 0;
  // Expected output for these coordinates is null, not the NaN or Infinity tokens.
  odd.position = m::make_point(kNaN, kInf, -kInf);
  tree.vertices = {root, child, odd};
  m::Edge edge;
  edge.vertex1 = m::vertex_id_from_swc(-2);
  edge.vertex2 = 7;
  tree.edges = {edge};

  // DendriteData converts implicitly to ordered_json, so dump() gives the exact text the page
  // receives.
  const ordered_json j = dendrite_to_data(tree);
  // Traced from the vertices above: the root has no parent, so parentId is null and isRoot is
  // true, and its one child gives nChildren 1 and isLeaf false. The child never set children, so
  // it gets nChildren 0 and isLeaf true. The odd vertex is both root and leaf, and its unset
  // radius, degree and pathDistance are written as null.
  const std::string expected =
      std::string(R"({"vertices":[)") + R"({"x":0.0,"y":0.0,"z":0.0,"id":")" + kMinusTwo +
      R"(","parentId":null,"isRoot":true,"isLeaf":false,"isBranchPoint":false,"nChildren":1,)"
      R"("pathDistance":0.0,"degree":1,"radius":1.5},)"
      R"({"x":3.0,"y":4.0,"z":0.0,"id":"7","parentId":")" +
      kMinusTwo +
      R"(","isRoot":false,"isLeaf":true,"isBranchPoint":false,"nChildren":0,)"
      R"("pathDistance":5.0,"degree":1,"radius":0.25},)"
      R"({"x":null,"y":null,"z":null,"id":"0","parentId":null,"isRoot":true,"isLeaf":true,)"
      R"("isBranchPoint":false,"nChildren":0,"pathDistance":null,"degree":null,"radius":null}],)"
      R"("edges":[{"vertex1Id":")" +
      kMinusTwo + R"(","vertex2Id":"7"}]})";
  EXPECT_EQ(j.dump(), expected);
}

// The flags and degrees the SWC builder gives, as the page sees them.
TEST(TreeRecords, ShapeOfVerticesFromSwc) {
  // 1 is a root with three children; 2 has one child, 3 two, 4 none.
  const auto tree = tree_from_swc(R"(1 1 0 0 0 1 -1
2 3 1 0 0 1 1
3 3 0 1 0 1 1
4 3 0 0 1 1 1
5 3 2 0 0 1 2
6 3 0 2 0 1 3
7 3 1 2 0 1 3
)");
  // Seven samples give seven vertices, and the six non-root samples each add one parent edge.
  const DendriteData data = dendrite_to_data(tree);
  ASSERT_EQ(data.vertices.size(), 7u);
  ASSERT_EQ(data.edges.size(), 6u);
  struct Expect {
    const char* id;
    bool is_root, is_leaf, is_branch_point;
    std::uint64_t children;
    std::optional<std::uint64_t> degree;
  };
  // Degree counts neighbours, children plus one for a parent. Sample 3 has parent 1 and children 6
  // and 7, so its degree is 3, while the root's is just its 3 children. Only the vertices with two
  // or more children are branch points.
  const Expect cases[] = {
      {"1", true, false, true, 3, 3},  {"2", false, false, false, 1, 2}, {"3", false, false, true, 2, 3},
      {"4", false, true, false, 0, 1}, {"5", false, true, false, 0, 1},  {"6", false, true, false, 0, 1},
      {"7", false, true, false, 0, 1},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].id);
    // The vertices are expected in the SWC file's row order, so the index k matches the case list.
    const VertexData& v = data.vertices[k];
    EXPECT_EQ(v.id, cases[k].id);
    EXPECT_EQ(v.is_root, cases[k].is_root);
    EXPECT_EQ(v.is_leaf, cases[k].is_leaf);
    EXPECT_EQ(v.is_branch_point, cases[k].is_branch_point);
    EXPECT_EQ(v.n_children, cases[k].children);
    EXPECT_EQ(v.degree, cases[k].degree);
    // Every sample in the text has radius 1.
    EXPECT_EQ(v.radius, std::optional<double>(1.0));
    EXPECT_EQ(v.parent_id.has_value(), !cases[k].is_root);
  }
  // vertices[4] is sample 5, whose parent column is 2.
  EXPECT_EQ(data.vertices[4].parent_id, std::optional<std::string>("2"));
  EXPECT_EQ(data.edges[0].vertex1_id, "1");
  EXPECT_EQ(data.edges[0].vertex2_id, "2");
  // Sample 7 at (1,2,0) hangs from sample 3 at (0,1,0), which is 1 from the root, and that last
  // edge is sqrt(2) long.
  EXPECT_DOUBLE_EQ(*data.vertices[6].path_distance, 1.0 + std::sqrt(2.0));
}

TEST(TreeRecords, SingleSample) {
  // For a lone sample the expected text has pathDistance 0.0 but degree null. It is both root and
  // leaf, and edges is an empty array rather than absent.
  const auto tree = tree_from_swc("5 1 1 2 3 0.5 -1\n");
  const ordered_json j = dendrite_to_data(tree);
  EXPECT_EQ(
      j.dump(),
      R"({"vertices":[{"x":1.0,"y":2.0,"z":3.0,"id":"5","parentId":null,"isRoot":true,"isLeaf":true,)"
      R"("isBranchPoint":false,"nChildren":0,"pathDistance":0.0,"degree":null,"radius":0.5}],"edges":[]})");
}

TEST(TreeRecords, NegativeSampleIdsEverywhere) {
  // Sample -2 is the root and also appears in sample 3's parent column. Its id must come out as
  // the same 39-digit text as the vertex id, the parent id and the edge endpoint.
  const auto tree = tree_from_swc("-2 1 0 0 0 1 -1\n3 3 1 0 0 1 -2\n");
  const DendriteData data = dendrite_to_data(tree);
  EXPECT_EQ(data.vertices[0].id, kMinusTwo);
  EXPECT_EQ(data.vertices[1].parent_id, std::optional<std::string>(kMinusTwo));
  EXPECT_EQ(data.edges[0].vertex1_id, kMinusTwo);
}

TEST(TreeRecords, QuadricSummaries) {
  // For the zero matrix every summary value is written as 0.0, including the three ratios.
  auto zero = m::quadric_info(m::zero_matrix());
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(
      ordered_json(*zero).dump(),
      R"({"matrix":[[0.0,0.0,0.0],[0.0,0.0,0.0],[0.0,0.0,0.0]],"eigenvalues":[0.0,0.0,0.0],"trace":0.0,)"
      R"("frobeniusNorm":0.0,"anisotropy":0.0,"planarity":0.0,"linearity":0.0})");

  // For diag(1,1,0) the eigenvalues are 1, 1 and 0, the trace is 2 and each normalized nonzero
  // value is 0.5. The key order here differs from quadric_info's, with trace last.
  auto info = m::quadric_eigenvalue_info(m::Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0});
  ASSERT_TRUE(info.has_value());
  const ordered_json j = *info;
  EXPECT_THAT(keys_of(j), ::testing::ElementsAre("eigenvalues", "normalizedEigenvalues", "anisotropy",
                                                 "planarity", "linearity", "trace"));
  EXPECT_NEAR(j["eigenvalues"][0].get<double>(), 1.0, 1e-14);
  EXPECT_NEAR(j["normalizedEigenvalues"][1].get<double>(), 0.5, 1e-14);
  EXPECT_EQ(j["anisotropy"].get<double>(), 0.0);
  EXPECT_NEAR(j["linearity"].get<double>(), 0.5, 1e-14);
  EXPECT_NEAR(j["trace"].get<double>(), 2.0, 1e-14);

  // NaN inside arrays is written as null too.
  m::QuadricEigenvalueInfo nan_info = *info;
  nan_info.eigenvalues[1] = kNaN;
  // A non-finite scalar is written as null, just as inside arrays.
  nan_info.trace = kInf;
  const ordered_json n = nan_info;
  EXPECT_TRUE(n["eigenvalues"][1].is_null());
  EXPECT_TRUE(n["trace"].is_null());
  // A bare NaN token would not be valid JSON, so the dump must not contain one anywhere.
  EXPECT_EQ(n.dump().find("NaN"), std::string::npos);
}

TEST(TreeRecords, CompartmentSummaryCountsAndQuadrics) {
  // A Y: root, one trunk edge of length 1, two branches of length 2.
  const auto tree = tree_from_swc("1 3 0 0 0 1 -1\n2 3 0 0 1 1 1\n3 3 0 2 1 1 2\n4 3 0 -2 1 1 2\n");
  auto summary = compartment_summary("Basal Dendrite", tree);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->dendrite_type, "Basal Dendrite");
  EXPECT_EQ(summary->num_vertices, 4u);
  EXPECT_EQ(summary->num_edges, 3u);
  EXPECT_EQ(summary->num_leaves, 2u);
  EXPECT_EQ(summary->num_branch_points, 1u);
  EXPECT_DOUBLE_EQ(summary->total_length, 5.0);
  ASSERT_TRUE(summary->edge_quadric.has_value());
  EXPECT_NEAR(summary->edge_quadric->trace, 2 * 5.0, 1e-12);  // trace of L(I - d d^T) is 2L

  const ordered_json j = *summary;
  EXPECT_THAT(keys_of(j),
              ::testing::ElementsAre("dendriteType", "numVertices", "numEdges", "numLeaves",
                                     "numBranchPoints", "totalLength", "nodeQuadric", "edgeQuadric"));
  EXPECT_THAT(keys_of(j["nodeQuadric"]),
              ::testing::ElementsAre("matrix", "eigenvalues", "trace", "frobeniusNorm", "anisotropy",
                                     "planarity", "linearity"));

  // A default CompartmentData has no quadrics, and both keys are still written, as null rather
  // than omitted.
  CompartmentData empty;
  empty.dendrite_type = "Soma";
  const ordered_json e = empty;
  EXPECT_TRUE(e["nodeQuadric"].is_null());
  EXPECT_TRUE(e["edgeQuadric"].is_null());

  m::Dendrite asymmetric = tree;
  asymmetric.node_quadric_sum[1] = 1.0;  // m[0][1] = 1, m[1][0] stays
  // An asymmetric node quadric makes the summary fail with an error string instead of producing a
  // record.
  auto failed = compartment_summary("Soma", asymmetric);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), ::testing::StartsWith("Validation error: Matrix is not symmetric: m[0][1]"));
}

// The remaining records: every key written, in the page's order.
TEST(TreeRecords, KeyOrderOfResultRecords) {
  // Only eigenvalues is set; all seven keys are written anyway, and the NaN entry becomes null.
  EigenvalueData eigen;
  eigen.eigenvalues = {3, 2, kNaN};
  const ordered_json ej = eigen;
  EXPECT_THAT(keys_of(ej), ::testing::ElementsAre("eigenvalues", "anisotropy", "planarity", "linearity",
                                                  "trace", "nodeQuadric", "edgeQuadric"));
  EXPECT_TRUE(ej["eigenvalues"][2].is_null());

  NeuronData neuron;
  // An empty NeuronData writes both lists as empty arrays.
  EXPECT_EQ(ordered_json(neuron).dump(), R"({"availableTypes":[],"compartments":[]})");

  // The aggregate fields are two edge indices, four endpoint id strings, then x, y and z. NaN y
  // becomes null, and the integer -1 is stored as a double, so it is written as -1.0.
  IntersectionInfo crossing{1, 4, "2", "3", "5", "6", 0.5, kNaN, -1};
  EXPECT_EQ(ordered_json(crossing).dump(),
            R"({"edge1Index":1,"edge2Index":4,"edge1Vertex1":"2","edge1Vertex2":"3","edge2Vertex1":"5",)"
            R"("edge2Vertex2":"6","intersectionX":0.5,"intersectionY":null,"intersectionZ":-1.0})");

  // Counts of files come first, then per-file summaries, then the error texts in order.
  DirectoryProcessResult result;
  result.total_files = 2;
  result.successful = 1;
  result.failed = 1;
  result.dendrite_summaries.push_back(DendriteSummary{"a.swc", 3, 2, 2, 0, 2.5});
  result.errors.push_back("b.swc: Parse error: x");
  EXPECT_EQ(ordered_json(result).dump(),
            R"({"totalFiles":2,"successful":1,"failed":1,"dendriteSummaries":[{"fileName":"a.swc",)"
            R"("numVertices":3,"numEdges":2,"numLeaves":2,"numBranchPoints":0,"totalLength":2.5}],)"
            R"("errors":["b.swc: Parse error: x"]})");
}

TEST(TreeRecords, SubtreeRecords) {
  // Sample 2 at (3,4,0) is 5 from the root at the origin. The subtree records use a shorter key
  // set with id first, and the edge record adds its length.
  const auto tree = tree_from_swc("1 1 0 0 0 1 -1\n2 3 3 4 0 1 1\n");
  EXPECT_EQ(ordered_json(subtree_vertex_data(tree.vertices[1])).dump(),
            R"({"id":"2","x":3.0,"y":4.0,"z":0.0,"isRoot":false,"isLeaf":true,"isBranchPoint":false,)"
            R"("pathDistance":5.0})");
  EXPECT_EQ(ordered_json(subtree_edge_data(tree.edges[0])).dump(),
            R"({"vertex1Id":"1","vertex2Id":"2","length":5.0})");
}


// ---- the written records -------------------------------------------------------------------------

std::string dumped(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Streams the record with JsonWriter and write_json, which is the path the dispatcher uses,
// instead of building an ordered_json.
template <class Record>
std::string written(const Record& record) {
  JsonWriter w;
  write_json(w, record);
  return w.text();
}

// The write function reads a tree object such as a vertex, edge or dendrite directly, without
// building a record first.
template <class Write, class Item>
std::string written_with(Write write, const Item& item) {
  JsonWriter w;
  write(w, item);
  return w.text();
}

// A tree with every awkward value a record can carry: the largest ids, a missing position, the
// longest doubles, unknown degree and path distance, the largest degree.
m::Dendrite awkward_tree() {
  // All bits set, the largest VertexId; kLargest - 1 and 0 are also used as ids.
  constexpr m::VertexId kLargest = ~m::VertexId{0};
  m::Dendrite tree;
  m::Vertex root;
  root.id = kLargest;
  root.children = std::vector<m::VertexId>{kLargest - 1, 0};
  // Negative zero, the smallest subnormal and 17-significant-digit values test the number
  // formatting at its edges.
  root.position = m::make_point(-1.2345678901234567e-300, -0.0, 5e-324);
  root.radius = -2.2250738585072014e-308;
  root.degree = std::numeric_limits<std::uint64_t>::max();
  root.is_branch_point = true;
  root.path_distance = -0.00012345678901234567;
  m::Vertex child;
  child.id = kLargest - 1;
  child.parent = kLargest;
  child.position = m::make_point(1e300, 1e16, 123456789012345.67);
  child.children = std::vector<m::VertexId>{};
  // A NaN radius and an infinite path distance must both come out as null.
  child.radius = kNaN;
  child.path_distance = kInf;
  m::Vertex odd;  // no parent, no children, nothing computed, coordinates not finite
  odd.id = 0;
  odd.position = m::make_point(kNaN, kInf, -kInf);
  tree.vertices = {root, child, odd};
  m::Edge edge;
  edge.vertex1 = kLargest;
  edge.vertex2 = kLargest - 1;
  edge.position1 = {0, 0, 0};
  edge.position2 = {3, 4, 0};
  // This edge's first endpoint is the id of sample -2, which names no vertex in this tree, and its
  // second position has a NaN coordinate.
  m::Edge broken;
  broken.vertex1 = m::vertex_id_from_swc(-2);
  broken.vertex2 = 0;
  broken.position2 = {kNaN, 0, 0};
  tree.edges = {edge, broken};
  return tree;
}

// Every record written straight gives the text of its to_json, as the dispatcher sends it.
TEST(TreeRecords, WrittenRecordsEqualTheirJson) {
  // The tiny 1e-300 entry pushes the quadric's numbers to extreme exponents.
  auto info = m::quadric_info(m::Mat3{2, 1, 0, 1, 3, 0, 0, 0, 1e-300});
  ASSERT_TRUE(info.has_value());
  auto eigen = m::quadric_eigenvalue_info(m::Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0});
  ASSERT_TRUE(eigen.has_value());
  m::QuadricEigenvalueInfo odd_eigen = *eigen;
  odd_eigen.eigenvalues = {kNaN, -0.0, kInf};
  odd_eigen.trace = 1e300;

  const m::Dendrite tree = awkward_tree();
  const DendriteData data = dendrite_to_data(tree);
  for (const VertexData& v : data.vertices) EXPECT_EQ(written(v), dumped(v));
  for (const EdgeData& e : data.edges) EXPECT_EQ(written(e), dumped(e));
  EXPECT_EQ(written(data), dumped(data));
  // Default-constructed records check the empty-array output.
  EXPECT_EQ(written(DendriteData{}), dumped(DendriteData{}));
  VertexData texts;
  // Quote, backslash and tab must be escaped the same way by both paths. The parent id holds a
  // valid multi-byte sequence and an invalid byte, which dumped replaces, so the writer must
  // replace it identically.
  texts.id = "quote \" backslash \\ tab \t";
  texts.parent_id = "caf\xc3\xa9 \xff";
  EXPECT_EQ(written(texts), dumped(texts));

  EXPECT_EQ(written(*info), dumped(*info));
  EXPECT_EQ(written(odd_eigen), dumped(odd_eigen));
  // Aggregate order: eigenvalues, then anisotropy, planarity, linearity and trace, then the two
  // quadrics.
  EigenvalueData eigenvalues{{3, -0.0, kNaN}, 0.5, kInf, 1e-7, 6, *eigen, odd_eigen};
  EXPECT_EQ(written(eigenvalues), dumped(eigenvalues));

  // The node quadric is present and the edge quadric absent; bare has only a NaN length.
  CompartmentData compartment{"Basal Dendrite", 4, 3, 2, 1, 5.0, *info, std::nullopt};
  CompartmentData bare;
  bare.total_length = kNaN;
  EXPECT_EQ(written(compartment), dumped(compartment));
  EXPECT_EQ(written(bare), dumped(bare));
  NeuronData neuron{{"Soma", "Basal"}, {compartment, bare}};
  EXPECT_EQ(written(neuron), dumped(neuron));
  EXPECT_EQ(written(NeuronData{}), dumped(NeuronData{}));

  IntersectionInfo crossing{1, 4, "2", "3", "5", "6", 0.5, kNaN, -1};
  EXPECT_EQ(written(crossing), dumped(crossing));
  // The file name contains quotes, and the second error text contains an invalid byte.
  DirectoryProcessResult result{2, 1, 1, {DendriteSummary{"a \"b\".swc", 3, 2, 2, 0, 2.5}},
                                {"b.swc: Parse error: x", "\xc3\xa9\x80.swc: y"}};
  EXPECT_EQ(written(result), dumped(result));
  EXPECT_EQ(written(DirectoryProcessResult{}), dumped(DirectoryProcessResult{}));

  // The writers that read the tree itself.
  for (const m::Vertex& v : tree.vertices) {
    // Each direct writer must match the record built from the same vertex or edge.
    EXPECT_EQ(written_with(write_vertex, v), dumped(vertex_to_data(v)));
    EXPECT_EQ(written_with(write_subtree_vertex, v), dumped(subtree_vertex_data(v)));
    EXPECT_EQ(written(subtree_vertex_data(v)), dumped(subtree_vertex_data(v)));
  }
  for (const m::Edge& e : tree.edges) {
    EXPECT_EQ(written_with(write_edge, e), dumped(edge_to_data(e)));
    EXPECT_EQ(written_with(write_subtree_edge, e), dumped(subtree_edge_data(e)));
    EXPECT_EQ(written(subtree_edge_data(e)), dumped(subtree_edge_data(e)));
  }
  // The whole tree written directly must equal the DendriteData dump of the same tree.
  const std::string whole = written_with(write_dendrite, tree);
  EXPECT_EQ(whole, dumped(data));
  // The reserved size is enough even for the longest values.
  EXPECT_LE(whole.size(), dendrite_text_bound(tree));
}

// A real reconstruction written straight, against the records it would otherwise build.
TEST(TreeRecords, WrittenRealTreeEqualsItsRecords) {
  // SELVANE_DATA_DIR comes from the build as a string macro naming the test data folder.
  auto tree = m::load_swc_dendrite(std::string(SELVANE_DATA_DIR) + "/tmd/C010398B-P2.CNG.swc");
  ASSERT_TRUE(tree.has_value()) << tree.error().display();
  const std::string whole = written_with(write_dendrite, *tree);
  EXPECT_EQ(whole, dumped(dendrite_to_data(*tree)));
  EXPECT_LE(whole.size(), dendrite_text_bound(*tree));
}

}  // namespace
}  // namespace selvane::desktop
