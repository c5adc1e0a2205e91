/*
 * Renders an eigenvalue table to PNG bytes with cairo. After the size check it paints a white
 * RGB24 surface and clips drawing to the margin box. It centres the title at the top, scales the
 * unit hexagon into the space below, and draws each row's six map points as filled dots in the
 * row's category colour. Drawing errors stay on the cairo context and are checked once, before the
 * surface is streamed into a string through append_bytes.
 */
#include "plots/plot_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include <cairo.h>
#include <fmt/format.h>

namespace selvane::plots {

namespace {

constexpr double kMargin = 20;
constexpr double kTitleSize = 40;

// Qualitative colours for the categories in order of first appearance; rows without a category
// take the first.
constexpr std::array<std::array<double, 3>, 8> kPalette{{{0.12, 0.47, 0.71},
                                                         {1.00, 0.50, 0.05},
                                                         {0.17, 0.63, 0.17},
                                                         {0.84, 0.15, 0.16},
                                                         {0.58, 0.40, 0.74},
                                                         {0.55, 0.34, 0.29},
                                                         {0.89, 0.47, 0.76},
                                                         {0.50, 0.50, 0.50}}};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo's write callback: the closure is the std::string handed to the stream writer, and each
// chunk is appended to it.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::expected<std::string, std::string> render_plot_png(const std::vector<EigenSample>& rows,
                                                        const std::string& title, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const std::optional<std::string>& color_by) {
  // The area is multiplied in 64 bits. 8192 x 8192 passes each side check, but its 67,108,864
  // pixels exceed the 16,777,216 limit. The side limit also keeps the casts to int below in range.
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      std::uint64_t{width} * height > kMaxImagePixels) {
    return std::unexpected(
        fmt::format("Image size {}x{} is out of range: each side must be 1 to {} pixels and the "
                    "area at most {} pixels",
                    width, height, kMaxImageSide, kMaxImagePixels));
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  cairo_t* c = cr.get();
  cairo_set_source_rgb(c, 1, 1, 1);
  cairo_paint(c);

  // The chart area, and the caption at its top.
  const double left = kMargin, top = kMargin, right = width - kMargin, bottom = height - kMargin;
  // With a side under 40 pixels, right falls below left (a width of 30 gives 10 against 20). The
  // zero-size clip then hides all drawing instead of passing a negative rectangle.
  cairo_rectangle(c, left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
  cairo_clip(c);
  cairo_select_font_face(c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(c, kTitleSize);
  cairo_font_extents_t font;
  cairo_font_extents(c, &font);
  cairo_text_extents_t text;
  cairo_text_extents(c, title.c_str(), &text);
  cairo_set_source_rgba(c, 0, 0, 0, 1);
  // Adding x_bearing to half the width centres the inked text rather than the pen advance. The
  // baseline sits one ascent below top, so the caption starts at the chart's top edge.
  cairo_move_to(c, (left + right) / 2 - (text.x_bearing + text.width / 2), top + font.ascent);
  cairo_show_text(c, title.c_str());

  // The plot: the hexagon that holds every point of the L2 map, centred in the rest of the area.
  const double plot_top = top + font.height + 10;
  const double plot_h = bottom - plot_top, plot_w = right - left;
  if (plot_h > 4 && plot_w > 4) {
    // The hexagon is 2 wide (corners at x = +-1) and 2 kHexHeight high.
    const double scale = 0.45 * std::min(plot_w, plot_h / kHexHeight);
    const double cx = (left + right) / 2, cy = plot_top + plot_h / 2;
    // y is negated because image rows grow downwards while the map's y grows upwards.
    auto to_px = [&](const HexXY& p) { return std::array<double, 2>{cx + p.x * scale, cy - p.y * scale}; };
    const std::array<HexXY, 6>& corners = hexagon_corners();
    for (int k = 0; k < 6; ++k) {
      const auto [x, y] = to_px(corners[k]);
      k == 0 ? cairo_move_to(c, x, y) : cairo_line_to(c, x, y);
    }
    cairo_close_path(c);
    cairo_set_source_rgb(c, 0.4, 0.4, 0.4);
    cairo_set_line_width(c, 1.5);
    cairo_stroke(c);

    std::map<std::string, std::size_t> categories;
    // Dot radius is at least 1.5 pixels and grows with scale once scale passes 225.
    const double radius = std::max(1.5, scale / 150);
    for (const EigenSample& row : rows) {
      std::size_t colour = 0;
      if (color_by) {
        if (auto it = row.metadata.find(*color_by); it != row.metadata.end()) {
          // A new category gets the current count as its index, so indices follow first
          // appearance. Taking it modulo 8 makes the ninth category reuse the first colour. Rows
          // missing the column keep colour 0.
          colour = categories.try_emplace(it->second, categories.size()).first->second % kPalette.size();
        }
      }
      cairo_set_source_rgb(c, kPalette[colour][0], kPalette[colour][1], kPalette[colour][2]);
      for (const HexXY& p : norm_polar2_sixfold(row.eigenvalue1, row.eigenvalue2, row.eigenvalue3)) {
        // Non-finite inputs, such as an infinite eigenvalue (inf / inf in norm_polar2), give NaN
        // coordinates, and those dots are left out.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        const auto [x, y] = to_px(p);
        // A new sub-path keeps each circle from being joined to the previous one, and one fill per
        // row paints all six.
        cairo_new_sub_path(c);
        cairo_arc(c, x, y, radius, 0, 2 * M_PI);
      }
      cairo_fill(c);
    }
  }

  // Cairo errors stick to the context, so this one check covers every drawing call above.
  if (cairo_status(c) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(std::string(cairo_status_to_string(cairo_status(c))));
  // Pending drawing is flushed to the surface before its pixels are encoded.
  cairo_surface_flush(surface.get());
  std::string png;
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png);
  if (written != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(written)));
  return png;
}

}  // namespace selvane::plots
