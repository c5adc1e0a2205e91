#include "analysis/segment_quadrics.h"

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "swc_rows.h"

namespace selvane::analysis {
namespace {

using morphology::Mat3;

TEST(SegmentQuadrics, EdgeAlongAnAxisAndItsTraces) {
  const morphology::Edge unit = segment_quadrics(7, {0, 0, 0}, 8, {0, 0, 1});
  EXPECT_EQ(*unit.complement_quadric, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(*unit.direction_quadric, (Mat3{0, 0, 0, 0, 0, 0, 0, 0, 1}));

  // L = 5, d = (0.6, 0.8, 0): the direction quadric's trace is L, the complement's 2L.
  const morphology::Edge e = segment_quadrics(1, {1, 2, 3}, 2, {4, 6, 3});
  EXPECT_EQ(e.vertex1, 1u);
  EXPECT_EQ(e.vertex2, 2u);
  EXPECT_EQ(e.position1, (morphology::Vec3{1, 2, 3}));
  EXPECT_EQ(e.position2, (morphology::Vec3{4, 6, 3}));
  const Mat3 expected_direction{1.8, 2.4, 0, 2.4, 3.2, 0, 0, 0, 0};
  const Mat3 expected_complement{3.2, -2.4, 0, -2.4, 1.8, 0, 0, 0, 5};
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR((*e.direction_quadric)[i], expected_direction[i], 1e-12) << i;
    EXPECT_NEAR((*e.complement_quadric)[i], expected_complement[i], 1e-12) << i;
  }
}

TEST(SegmentQuadrics, SwappedEndsGiveTheSameQuadrics) {
  const morphology::Edge forward = segment_quadrics(3, {0.5, -1, 2}, 9, {2.25, 4, -7});
  const morphology::Edge backward = segment_quadrics(9, {2.25, 4, -7}, 3, {0.5, -1, 2});
  EXPECT_EQ(*forward.complement_quadric, *backward.complement_quadric);
  EXPECT_EQ(*forward.direction_quadric, *backward.direction_quadric);
  EXPECT_EQ(backward.vertex1, 9u);
  EXPECT_EQ(backward.position2, forward.position1);
}

// Coincident points would make d = 0/0; the edge gets the same zero quadrics the tree builder gives
// it, instead of NaN entries that would spread through every sum and eigenvalue of the structure.
TEST(SegmentQuadrics, CoincidentPointsGiveZeroQuadrics) {
  const morphology::Edge e = segment_quadrics(1, {2, 2, 2}, 2, {2, 2, 2});
  EXPECT_EQ(*e.complement_quadric, morphology::zero_matrix());
  EXPECT_EQ(*e.direction_quadric, morphology::zero_matrix());
}

// Rebuilding a stored structure's edges from their vertex pairs must reproduce the reader's edges.
TEST(SegmentQuadrics, RebuildsEveryEdgeOfARealReconstruction) {
  auto tree = morphology::load_swc_dendrite(std::filesystem::path(SELVANE_DATA_DIR) / "neurom/Neuron.swc");
  ASSERT_TRUE(tree) << tree.error().display();
  ASSERT_FALSE(tree->edges.empty());
  for (const morphology::Edge& original : tree->edges) {
    const morphology::Edge rebuilt =
        segment_quadrics(original.vertex1, original.position1, original.vertex2, original.position2);
    ASSERT_EQ(*rebuilt.complement_quadric, *original.complement_quadric);
    ASSERT_EQ(*rebuilt.direction_quadric, *original.direction_quadric);
  }
}

}  // namespace
}  // namespace selvane::analysis
