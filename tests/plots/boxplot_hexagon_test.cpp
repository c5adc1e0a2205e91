#include "plots/boxplot_hexagon.h"

#include <gtest/gtest.h>

namespace selvane::plots {
namespace {

TEST(BoxplotIntersectionLinear, FiveVertexBandOverlap) {
  const auto polygon = boxplot_intersection_linear({{0.45, 0.28, 0.15}, {0.60, 0.35, 0.22}});
  ASSERT_TRUE(polygon);
  const std::vector<IntersectionVertex> expected{
      {0.1667, 0.1155}, {0.1167, 0.0866}, {0.1167, 0.0635}, {0.1667, 0.0346}, {0.2367, 0.0751}};
  ASSERT_EQ(polygon->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR((*polygon)[i].x, expected[i].x, 5e-5) << i;
    EXPECT_NEAR((*polygon)[i].y, expected[i].y, 5e-5) << i;
  }

  const auto copies = sixfold_rotations(*polygon);
  EXPECT_EQ(copies[0], *polygon);
  for (const auto& copy : copies) EXPECT_EQ(copy.size(), polygon->size());
  for (std::size_t i = 0; i < polygon->size(); ++i) {
    EXPECT_NEAR(copies[3][i].x, -(*polygon)[i].x, 1e-15);
    EXPECT_NEAR(copies[3][i].y, -(*polygon)[i].y, 1e-15);
  }
}

TEST(BoxplotIntersectionLinear, DegenerateOrDisjointBandsGiveNoPolygon) {
  // One sample: three lines through one point; the clipped remains merge below 1e-9.
  EXPECT_FALSE(boxplot_intersection_linear({{0.5, 0.3, 0.2}, {0.5, 0.3, 0.2}}));
  // Bands that cannot meet: every rank above one half.
  EXPECT_FALSE(boxplot_intersection_linear({{0.9, 0.9, 0.9}, {0.95, 0.95, 0.95}}));
}

}  // namespace
}  // namespace selvane::plots
