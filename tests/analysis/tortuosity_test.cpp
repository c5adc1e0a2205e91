#include "analysis/tortuosity.h"

#include <cmath>

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "small_trees.h"
#include "swc_oracle.h"

namespace selvane::analysis {
namespace {

using morphology::Dendrite;
using testing::make_tree;
using testing::vid;

TEST(BranchTortuosity, EmptyTreeHasNoRecords) { EXPECT_TRUE(branch_tortuosity(Dendrite{}).empty()); }

TEST(BranchTortuosity, SingleVertexIsItsOwnBranch) {
  const auto r = branch_tortuosity(make_tree({{4, -1, 1, 2, 3}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].start_id, vid(4));
  EXPECT_EQ(r[0].end_id, vid(4));
  EXPECT_EQ(r[0].path_length, 0);
  EXPECT_EQ(r[0].euclidean_distance, 0);
  EXPECT_EQ(r[0].tortuosity, 1.0);
}

TEST(BranchTortuosity, ChainsStraightAndBent) {
  const struct {
    const char* name;
    std::vector<testing::Node> nodes;
    double path_length;
    double tortuosity;
  } cases[] = {
      {"straight", {{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}}, 2.0, 1.0},
      {"bent", {{1, -1, 0, 0, 0}, {2, 1, 1, 1, 0}, {3, 2, 2, 0, 0}}, 2 * std::sqrt(2.0), std::sqrt(2.0)},
      // Out and back to the start: the ends coincide, so the tortuosity is 1 by convention.
      {"returning", {{1, -1, 0, 0, 0}, {2, 1, 3, 0, 0}, {3, 2, 0, 0, 0}}, 6.0, 1.0},
  };
  for (const auto& c : cases) {
    const auto r = branch_tortuosity(make_tree(c.nodes));
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].start_id, vid(1)) << c.name;
    EXPECT_EQ(r[0].end_id, vid(3)) << c.name;
    EXPECT_NEAR(r[0].path_length, c.path_length, 1e-12) << c.name;
    EXPECT_NEAR(r[0].tortuosity, c.tortuosity, 1e-12) << c.name;
  }
}

TEST(BranchTortuosity, WalksStopAtTheFirstBranchPoint) {
  // 1 - 2 (branch point) - {3, 4 - 5}; the root itself has a single child.
  const Dendrite tree =
      make_tree({{1, -1, 0, 0, 0}, {2, 1, 0, 5, 0}, {3, 2, 1, 6, 0}, {4, 2, -1, 6, 0}, {5, 4, -1, 9, 0}});
  const auto r = branch_tortuosity(tree);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].end_id, vid(3));
  EXPECT_EQ(r[0].start_id, vid(2));
  EXPECT_NEAR(r[0].tortuosity, 1.0, 1e-12);
  EXPECT_EQ(r[1].end_id, vid(5));
  EXPECT_EQ(r[1].start_id, vid(2));
  EXPECT_NEAR(r[1].path_length, std::sqrt(2.0) + 3, 1e-12);
}

TEST(BranchTortuosity, RootWithTwoTips) {
  const auto r = branch_tortuosity(make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 1, 0, 1, 0}}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start_id, vid(1));
  EXPECT_EQ(r[1].start_id, vid(1));
}

TEST(BranchTortuosity, MissingFlagsLetTheWalkRunToTheRoot) {
  Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 1, 0, 5, 0}, {3, 2, 1, 6, 0}, {4, 2, -1, 6, 0}});
  for (auto& v : tree.vertices) v.is_branch_point.reset();
  const auto r = branch_tortuosity(tree);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start_id, vid(1));
  EXPECT_NEAR(r[0].path_length, 5 + std::sqrt(2.0), 1e-12);
}

TEST(BranchTortuosity, BranchLeadingOutOfTheTreeIsLeftOut) {
  // Vertex 3 names parent 9, which is no vertex of the tree.
  const auto r = branch_tortuosity(make_tree({{1, -1, 0, 0, 0}, {2, 1, 1, 0, 0}, {3, 9, 5, 5, 5}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].end_id, vid(2));
}

TEST(BranchTortuosity, LoopOfParentLinksEndsTheWalkWithoutRecord) {
  // 2 and 3 name each other as parent and tip 4 hangs under 3. With the branch-point flags lost (a
  // tree whose flags and links disagree) nothing on the loop stops the walk.
  Dendrite tree = make_tree({{1, -1, 0, 0, 0}, {2, 3, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 3, 3, 0, 0}});
  for (auto& v : tree.vertices) v.is_branch_point.reset();
  const auto r = branch_tortuosity(tree);
  // The root 1 is a tip of its own; 4 walks 3 -> 2 -> 3 and is left out.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].end_id, vid(1));
}

TEST(BranchTortuosity, RealFilesHaveOneRecordPerTipAndNoneBelowOne) {
  for (const std::string& file : testing::well_formed_files()) {
    const auto tree = morphology::load_swc_dendrite(testing::data_path(file));
    ASSERT_TRUE(tree.has_value()) << file;
    const auto records = branch_tortuosity(*tree);
    const auto totals = testing::raw_totals(testing::read_raw_swc(testing::data_path(file)));
    EXPECT_EQ(records.size(), totals.terminals) << file;
    for (const auto& r : records) {
      // A path is never shorter than the straight line between its ends.
      EXPECT_GE(r.tortuosity, 1 - 1e-9) << file;
    }
  }
}

}  // namespace
}  // namespace selvane::analysis
