#include "plots/plot_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "plots/hexplot.h"

namespace selvane::plots {
namespace {

// Valid eigenvalue triples over the triangle of fractions, the (0.6, 0.3, 0.1) among them,
// with no value below 0.05: their points lie inside the hexagon, not on its edges.
std::vector<EigenSample> interior_triples() {
  std::vector<EigenSample> rows;
  for (int i = 1; i < 19; ++i) {
    for (int j = 1; i + j < 20; ++j) rows.push_back({{}, i / 20.0, j / 20.0, (20 - i - j) / 20.0});
  }
  rows.push_back({{}, 0.6, 0.3, 0.1});
  return rows;
}

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Image decode(const std::string& png) {
  struct Reader {
    const std::string* bytes;
    std::size_t offset;
  } reader{&png, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->offset + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->offset, length);
        r->offset += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Image image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        std::uint32_t word;
        std::memcpy(&word, data + y * stride + 4 * x, 4);
        image.pixels.push_back(word & 0xFFFFFFu);
      }
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

int red(std::uint32_t p) { return static_cast<int>(p >> 16); }
int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }
bool outline_pixel(std::uint32_t p) { return red(p) == green(p) && green(p) == blue(p) && red(p) < 200; }
bool point_pixel(std::uint32_t p) { return blue(p) > red(p) + 30; }

// The corners are the page's (hexagonCorners(1) of its hexagon geometry): radius 1, one on each
// 60 degree line from 0 degrees; every point of the map of a valid triple lies inside them.
TEST(PlotImage, TheHexagonIsThePagesAndHoldsEveryPoint) {
  const std::array<HexXY, 6>& corners = hexagon_corners();
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(std::hypot(corners[k].x, corners[k].y), 1, 1e-15) << k;
    EXPECT_NEAR(corners[k].x, std::cos(k * M_PI / 3), 1e-15) << k;
    EXPECT_NEAR(corners[k].y, std::sin(k * M_PI / 3), 1e-15) << k;
  }

  std::vector<EigenSample> triples = interior_triples();
  for (const EigenSample& edge :
       {EigenSample{{}, 1, 0, 0}, EigenSample{{}, 0.5, 0.5, 0}, EigenSample{{}, 1, 1e-8, 0},
        EigenSample{{}, 1e-5, 0, 9e-8}, EigenSample{{}, 3, -2, 1}}) {
    triples.push_back(edge);
  }
  for (const EigenSample& t : triples) {
    for (const HexXY& p : norm_polar2_sixfold(t.eigenvalue1, t.eigenvalue2, t.eigenvalue3)) {
      for (int k = 0; k < 6; ++k) {
        const HexXY& a = corners[k];
        const HexXY& b = corners[(k + 1) % 6];
        const double left_of_edge = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        EXPECT_GE(left_of_edge, -1e-12) << t.eigenvalue1 << ", " << t.eigenvalue2 << ", " << t.eigenvalue3
                                        << " at (" << p.x << ", " << p.y << "), edge " << k;
      }
    }
  }
}

// The drawn outline is as wide as it is high times 2 / sqrt(3) (corners left and right), and every
// drawn point lies within it: the outline of an empty figure of the same size bounds, row by row,
// the points of a full one.
TEST(PlotImage, EveryDrawnPointLiesInsideTheDrawnOutline) {
  const int width = 500, height = 460;
  auto empty = render_plot_png({}, "", width, height, std::nullopt);
  auto full = render_plot_png(interior_triples(), "", width, height, std::nullopt);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  ASSERT_TRUE(full.has_value()) << full.error();
  const Image outline = decode(*empty);
  const Image points = decode(*full);
  ASSERT_EQ(outline.width, width);
  ASSERT_EQ(points.height, height);

  std::vector<int> low(height, width), high(height, -1);
  int top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!outline_pixel(outline.at(x, y))) continue;
      low[y] = std::min(low[y], x);
      high[y] = std::max(high[y], x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_LT(top, bottom);
  const int middle = (top + bottom) / 2;
  const double across = high[middle] - low[middle], up = bottom - top;
  EXPECT_NEAR(across / up, 2 / std::sqrt(3.0), 0.02) << across << " x " << up;

  // A point's disc may pass its place by its radius and the smoothing of its edge.
  constexpr int kSlack = 3;
  int drawn = 0, outside = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!point_pixel(points.at(x, y))) continue;
      ++drawn;
      bool inside = false;
      for (int r = std::max(0, y - kSlack); r <= std::min(height - 1, y + kSlack); ++r) {
        inside = inside || (low[r] - kSlack <= x && x <= high[r] + kSlack);
      }
      if (!inside) ++outside;
    }
  }
  EXPECT_GT(drawn, 1000);
  EXPECT_EQ(outside, 0) << "of " << drawn << " point pixels";
}

}  // namespace
}  // namespace selvane::plots
