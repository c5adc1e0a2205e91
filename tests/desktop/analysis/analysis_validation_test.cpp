/*
 * Tests the validation report that validate_tree builds for small trees: which issues are raised,
 * in what order, with what severity, category, vertex ids and location, and how the strict flag
 * changes severities and thresholds. Trees come from node lists of id, parent and one coordinate,
 * which the expected locations place on the x axis. find_duplicate_pairs is checked against a
 * brute-force walk over all pairs of random points, and the last test runs the validate_morphology
 * command on real files through a database fixture.
 */
#include "desktop/analysis/validation_checks.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "../analysis_test_trees.h"
#include "../database_test_support.h"
#include "desktop/structures/validation_records.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

namespace m = selvane::morphology;
using analysis::ValidationReportData;
using analysis::ValidationSeverity;
using nlohmann::json;

const fs::path kData = SELVANE_DATA_DIR;

// Collects only the messages, in report order, so whole reports can be compared as lists.
std::vector<std::string> messages(const ValidationReportData& r) {
  std::vector<std::string> out;
  for (const auto& issue : r.issues) out.push_back(issue.message);
  return out;
}

TEST(ValidationChecks, EmptyTreeGivesOneError) {
  // An empty tree stops at one error: every counter stays zero.
  const ValidationReportData r = validate_tree(m::Dendrite{}, false);
  EXPECT_EQ(messages(r), std::vector<std::string>{"Dendrite has no vertices"});
  EXPECT_EQ(r.n_errors(), 1u);
  EXPECT_FALSE(r.is_valid());
  EXPECT_EQ(r.n_roots + r.n_vertices + r.n_edges + r.n_disconnected_components + r.n_duplicate_points, 0u);
}

TEST(ValidationChecks, TwoRootsInTwoPieces) {
  const m::Dendrite tree = tree_of({{1, {}, 0}, {2, 1, 1}, {3, {}, 10}, {4, 3, 11}});
  for (const bool strict : {false, true}) {
    const ValidationReportData r = validate_tree(tree, strict);
    ASSERT_EQ(r.issues.size(), 2u);
    EXPECT_EQ(r.issues[0].message, "Multiple root vertices found (2), may indicate disconnected components");
    // The root warning becomes an error under strict checking, while the components issue always
    // counts as an error, hence 2 errors against 1.
    EXPECT_EQ(r.issues[0].severity, strict ? ValidationSeverity::Error : ValidationSeverity::Warning);
    EXPECT_EQ(r.issues[0].vertex_ids, (std::vector<m::VertexId>{1, 3}));
    EXPECT_EQ(r.issues[1].message, "Dendrite has 2 disconnected components");
    EXPECT_EQ(r.n_errors(), strict ? 2u : 1u);
    EXPECT_EQ(r.n_roots, 2u);
    EXPECT_EQ(r.n_disconnected_components, 2u);
  }
}

TEST(ValidationChecks, DuplicateAndZeroLengthThresholdsDependOnStrictness) {
  struct Case {
    double gap;
    // Whether a pair 1 apart by the given gap counts as a duplicate or as a zero-length edge, in
    // loose and in strict mode.
    bool duplicate_loose, duplicate_strict, zero_loose, zero_strict;
  };
  // The table brackets each threshold: loose duplicates count at 0.0005 but not at 0.002, strict
  // ones at 5e-7 but not at 0.0005; loose zero-length edges count at 5e-7 but not at 0.0005,
  // strict ones at 5e-11 but not at 5e-7.
  for (const Case c : {Case{0.0005, true, false, false, false}, Case{5e-7, true, true, true, false},
                       Case{5e-11, true, true, true, true}, Case{0.002, false, false, false, false}}) {
    const m::Dendrite tree = tree_of({{1, {}, 0}, {2, 1, c.gap}});
    for (const bool strict : {false, true}) {
      const ValidationReportData r = validate_tree(tree, strict);
      EXPECT_EQ(r.n_duplicate_points, (strict ? c.duplicate_strict : c.duplicate_loose) ? 1u : 0u) << c.gap;
      EXPECT_EQ(r.n_zero_length_edges, (strict ? c.zero_strict : c.zero_loose) ? 1u : 0u) << c.gap;
    }
  }
  const ValidationReportData r = validate_tree(tree_of({{1, {}, 0}, {2, 1, 5e-7}}), false);
  ASSERT_EQ(r.issues.size(), 2u);
  // The duplicate message prints the distance to six decimals, so 5e-7 shows as 0.000000, while
  // the zero-length message uses ten.
  EXPECT_EQ(r.issues[0].message, "Duplicate points found (distance: 0.000000)");
  EXPECT_EQ(r.issues[0].category, "duplicates");
  EXPECT_EQ(r.issues[0].vertex_ids, (std::vector<m::VertexId>{1, 2}));
  EXPECT_EQ(r.issues[1].message, "Zero-length edge detected (length: 0.0000005000)");
  EXPECT_EQ(r.issues[1].severity, ValidationSeverity::Warning);
  // Neither issue counts as an error, so the report stays valid.
  EXPECT_TRUE(r.is_valid());
}

TEST(ValidationChecks, DuplicatePairsEqualTheAllPairsWalkInOrder) {
  // A fixed seed keeps the random cloud, and so the expected pairs, the same on every run.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(0, 0.01);
  std::vector<m::Vertex> vertices(600);
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    vertices[k].id = k;
    // Clusters of repeated points, a few very far out and one not finite.
    const double scale = k % 50 == 0 ? 1e15 : 1.0;
    vertices[k].position = m::make_point(scale * coord(rng), coord(rng), k % 3 == 0 ? 0.0 : coord(rng) * 0.1);
  }
  // Distances from an infinite point are infinite and never below a threshold, so vertex 7 must
  // appear in no pair.
  vertices[7].position = m::make_point(std::numeric_limits<double>::infinity(), 0, 0);
  // Two identical points give at least one pair at distance exactly 0.
  vertices[8].position = vertices[9].position;
  for (const double threshold : {1e-3, 1e-6}) {
    std::vector<DuplicatePair> expected;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      for (std::size_t j = i + 1; j < vertices.size(); ++j) {
        const double dx = vertices[i].x() - vertices[j].x(), dy = vertices[i].y() - vertices[j].y(),
                     dz = vertices[i].z() - vertices[j].z();
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The reference order is i ascending, then j ascending, with i < j.
        if (d < threshold) expected.push_back({i, j, d});
      }
    }
    // Pairs must match in order and with bit-equal distances, as EXPECT_EQ on doubles demands.
    const std::vector<DuplicatePair> found = find_duplicate_pairs(vertices, threshold);
    ASSERT_EQ(found.size(), expected.size()) << threshold;
    // Guards against a cloud with no pairs, which would make the comparison empty.
    ASSERT_GT(found.size(), 0u);
    for (std::size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(found[k].i, expected[k].i);
      EXPECT_EQ(found[k].j, expected[k].j);
      EXPECT_EQ(found[k].distance, expected[k].distance);
    }
  }
}

TEST(ValidationChecks, LongEdgesAgainstMeanAndSpread) {
  std::vector<Node> nodes{{0, {}, 0}};
  // A chain of 100 unit steps along x, then one step of 150 from x 100 to x 250.
  for (int k = 1; k <= 100; ++k) nodes.push_back({k, k - 1, static_cast<double>(k)});
  nodes.push_back({101, 100, 250});
  const ValidationReportData r = validate_tree(tree_of(nodes), false);
  // The mean is taken over all 101 edges: (100 + 150) / 101 = 2.475, printed as 2.48.
  ASSERT_EQ(messages(r), std::vector<std::string>{"Unusually long edge (150.00 vs mean 2.48)"});
  EXPECT_EQ(r.issues[0].vertex_ids, (std::vector<m::VertexId>{100, 101}));
  // The issue's location is the parent end of the edge, vertex 100 at x 100.
  EXPECT_EQ(r.issues[0].location, (m::Vec3{100, 0, 0}));

  // Long edges are judged against the tree's own mean and spread, and this chain raises no issue
  // at all.
  EXPECT_TRUE(validate_tree(chain(20, 150), false).issues.empty());
}

TEST(ValidationChecks, CoordinatesOrphansCyclesAndDisagreeingLinks) {
  const double inf = std::numeric_limits<double>::infinity();
  // 1 is the root; 2 sits far out; 3 is at infinity; 4 has no parent vertex; 5 -> 6 -> 7 -> 5 is a
  // loop that 8 leads into.
  m::Dendrite tree = tree_of({{1, {}, 0},
                              {2, 1, 200000},
                              {3, 1, inf},
                              {4, 99, 1},
                              {5, 7, 2},
                              {6, 5, 3},
                              {7, 6, 4},
                              {8, 5, 5}});
  // Make 1 list 8 as a child although 8's parent is 5.
  m::add_child(tree.vertices[0], 8);
  const ValidationReportData r = validate_tree(tree, false);
  // Tree-structure issues come before coordinate issues, and the infinite vertex raises two:
  // infinite, then unusually large.
  const std::vector<std::string> expected = {
      "Orphaned vertex: parent 99 does not exist",
      "Cycle detected in tree structure",
      "Parent-child relationship inconsistency",
      "Unusually large coordinates (200000.0, 0.0, 0.0) - possible unit error",
      "Infinite coordinate value detected",
      "Unusually large coordinates (inf, 0.0, 0.0) - possible unit error",
  };
  std::vector<std::string> got;
  for (const auto& issue : r.issues) {
    // Only these two categories are compared, because the same tree raises issues of other
    // categories too.
    if (issue.category == "tree_structure" || issue.category == "coordinates") got.push_back(issue.message);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.n_roots, 1u);  // the orphan has a parent
  const auto find = [&](const std::string& message) {
    return *std::find_if(r.issues.begin(), r.issues.end(), [&](const auto& i) { return i.message == message; });
  };
  EXPECT_EQ(find("Unusually large coordinates (200000.0, 0.0, 0.0) - possible unit error").location,
            (m::Vec3{200000, 0, 0}));
  EXPECT_EQ(find("Cycle detected in tree structure").severity, ValidationSeverity::Critical);
  // The inconsistency names the vertex that lists the child and the child.
  EXPECT_EQ(find("Parent-child relationship inconsistency").vertex_ids, (std::vector<m::VertexId>{1, 8}));
  // The orphan's location is its own point, x 1 for vertex 4.
  EXPECT_EQ(find("Orphaned vertex: parent 99 does not exist").location, (m::Vec3{1, 0, 0}));

  m::Dendrite nan_tree = tree_of({{1, {}, std::nan("")}});
  const ValidationReportData n = validate_tree(nan_tree, false);
  // A NaN coordinate raises only its own critical issue, not an unusually large coordinates one as
  // infinity does.
  EXPECT_EQ(messages(n), std::vector<std::string>{"NaN coordinate value detected"});
  EXPECT_EQ(n.issues[0].severity, ValidationSeverity::Critical);
}

class ValidateCommand : public DatabaseTest {};

TEST_F(ValidateCommand, ReportsOfRealFilesAndErrors) {
  const json r = call("validate_morphology",
                      {{"swcPath", (kData / "neurom" / "Neuron_disconnected_components.swc").string()}, {"strict", false}});
  EXPECT_EQ(r["isValid"], false);
  EXPECT_GT(r["nDisconnectedComponents"].get<int>(), 1);
  EXPECT_EQ(r["nVertices"], m::load_swc_dendrite(kData / "neurom" / "Neuron_disconnected_components.swc")->vertices.size());
  const json ok = call("validate_morphology", {{"swcPath", (kData / "neurom" / "Neuron.swc").string()},
                                               {"strict", true},
                                               {"compartment", "basal"}});
  EXPECT_EQ(ok["nRoots"], 1);
  EXPECT_EQ(ok["nDisconnectedComponents"], 1);
  // A malformed db reference is refused by the command with the same text as direct resolution.
  EXPECT_EQ(call_error("validate_morphology", {{"swcPath", "db:"}, {"strict", false}}), "Invalid neuron ID in db path");
  // strict is required: leaving it out refuses the arguments before any file is read.
  EXPECT_EQ(call_error("validate_morphology", {{"swcPath", "x.swc"}}),
            "invalid args `strict` for command `validate_morphology`: command validate_morphology missing required key "
            "strict");
}

}  // namespace
}  // namespace selvane::desktop::testing
