#pragma once
// The bitmap figure of an eigenvalue table: a white RGB canvas, the title as a caption at the top of
// the chart area (20 pixels inside every edge; "sans-serif", 40 pixels, black), and below it the
// hexagon with the six points of every row, coloured by the row's value in the colour column.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "plots/hexplot.h"

namespace selvane::plots {

// Each side of the canvas must lie in [1, kMaxImageSide] and the area must not pass kMaxImagePixels
// (4096 x 4096, room for a 4K screen or a printed page at 300 dpi): the PNG encoding's time grows with
// the area, and a figure at the limit takes under a second and 64 MiB of canvas.
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImagePixels = 4096 * 4096;

// The PNG bytes of the figure, or an error text: the size refusal, or the drawing library's text.
std::expected<std::string, std::string> render_plot_png(const std::vector<EigenSample>& rows,
                                                        const std::string& title, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const std::optional<std::string>& color_by);

}  // namespace selvane::plots
