// Six simple measures of two whole trees, and their grouped bar chart as SVG text.
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/tortuosity.h"
#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/json_values.h"
#include "util/number_format.h"

namespace selvane::desktop {

namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// The six values of one tree that the comparison reports and charts; tortuosity starts at 1, so a
// tree with no branches to measure charts as straight rather than as zero.
struct Measures {
  std::uint64_t vertices = 0;
  double total_length = 0;
  std::uint64_t branch_points = 0;
  std::uint64_t terminals = 0;
  double max_path_distance = 0;
  double tortuosity = 1;

  // The values come in the same order as the labels in comparison_svg, which reads them by
  // position 0 to 5 alone.
  std::vector<double> chart_values() const {
    return {static_cast<double>(vertices), total_length, static_cast<double>(branch_points),
            static_cast<double>(terminals), max_path_distance, tortuosity};
  }
};

// Total length sums the straight-line length of every edge between its two end positions. A vertex
// with no children list, or an empty one, counts as a terminal. A vertex without a path distance
// is passed over for the maximum, which stays 0 when no vertex has one. Tortuosity is the plain
// mean over the library's branches: branches of 1.2 and 1.4 give 1.3.
Measures measures_of(const m::Dendrite& tree) {
  Measures r;
  r.vertices = tree.vertices.size();
  for (const m::Edge& e : tree.edges) {
    const double dx = e.position2[0] - e.position1[0];
    const double dy = e.position2[1] - e.position1[1];
    const double dz = e.position2[2] - e.position1[2];
    r.total_length += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  for (const m::Vertex& v : tree.vertices) {
    if (v.is_branch_point.value_or(false)) ++r.branch_points;
    if (!v.children || v.children->empty()) ++r.terminals;
    if (v.path_distance && *v.path_distance > r.max_path_distance) r.max_path_distance = *v.path_distance;
  }
  const std::vector<analysis::BranchTortuosity> branches = analysis::branch_tortuosity(tree);
  if (!branches.empty()) {
    double sum = 0;
    for (const auto& b : branches) sum += b.tortuosity;
    r.tortuosity = sum / static_cast<double>(branches.size());
  }
  return r;
}

// One digit after the point, the exact value rounded to nearest with ties to even.
std::string one_decimal(double value) { return util::format_fixed(value, 1); }

// The larger of two values, a NaN passed over.
double larger(double a, double b) {
  // When both are NaN the result is NaN; comparison_svg then lets 1.0 win its outer call.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

}  // namespace

namespace {

// A legend name of at most 18 characters (the room right of the swatches), escaped for SVG text.
std::string legend_name(const std::string& name) {
  std::string shown = name;
  // The limit counts bytes, not characters. A 20-byte name keeps its first 17 bytes, or fewer when
  // byte 17 is inside a multi-byte character: the loop moves the cut back to that character's
  // first byte, and the ellipsis is added after the cut.
  if (shown.size() > 18) {
    std::size_t cut = 17;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    shown = shown.substr(0, cut) + "\u2026";
  }
  std::string out;
  // Only &, < and > are escaped, which is enough for text between tags; the names are never placed
  // in an attribute.
  for (const char c : shown) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string comparison_svg(const std::vector<double>& first, const std::vector<double>& second,
                           const std::string& first_name, const std::string& second_name) {
  static constexpr const char* kLabels[] = {"Vertices",      "Total Length", "Branch Points",
                                            "Terminals",     "Max Path Dist", "Tortuosity"};
  constexpr double kWidth = 600;
  constexpr double kHeight = 400;
  std::string svg;
  svg.reserve(2400);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"400\" viewBox=\"0 0 600 400\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"600\" height=\"400\" fill=\"white\"/>";
  // Both vectors must hold at least six values; each is read by index with no check.
  for (std::size_t i = 0; i < 6; ++i) {
    const double p = first[i];
    const double q = second[i];
    // The offset works out to 0, so group i starts at x = 100·i. For i = 2 the blue bar spans 200
    // to 230, the orange one spans 240 to 270, and the label is centred at 235.
    const double x = (kWidth - 80 - 600) * 0.5 + 40 + 100 * static_cast<double>(i);
    // Each pair is scaled to its own larger value, floored at 1 so that a pair of zeros or NaNs
    // never divides by zero. With p = 120 and q = 80 the heights are 280 and 186.7. In any pair
    // whose larger value is at least 1, the taller bar runs from the baseline at 360 up to y = 80.
    const double top = larger(larger(p, q), 1.0);
    const double h1 = p / top * 280;
    const double h2 = q / top * 280;
    const double y1 = (kHeight - 40) - h1;
    const double y2 = (kHeight - 40) - h2;
    const double x2 = x + 40;
    // Labels lie flat, centred under their pair of bars: the widest ("Max Path Dist") fits its group,
    // where a label turned about its middle reached below the drawing.
    const std::string lx = one_decimal(x + 35);
    const std::string ly = one_decimal(kHeight - 20);
    svg += "<rect x=\"" + one_decimal(x) + "\" y=\"" + one_decimal(y1) + "\" width=\"30\" height=\"" +
           one_decimal(h1) + "\" fill=\"steelblue\"/>";
    svg += "<rect x=\"" + one_decimal(x2) + "\" y=\"" + one_decimal(y2) + "\" width=\"30\" height=\"" +
           one_decimal(h2) + "\" fill=\"darkorange\"/>";
    svg += "<text x=\"" + lx + "\" y=\"" + ly + "\" text-anchor=\"middle\" font-size=\"10\">" + kLabels[i] + "</text>";
  }
  // The swatch colours match the bars: steelblue for the first neuron and darkorange for the
  // second.
  svg += "<rect x=\"460\" y=\"30\" width=\"15\" height=\"15\" fill=\"steelblue\"/>";
  svg += "<text x=\"480\" y=\"42\" font-size=\"12\">" + legend_name(first_name) + "</text>";
  svg += "<rect x=\"460\" y=\"50\" width=\"15\" height=\"15\" fill=\"darkorange\"/>";
  svg += "<text x=\"480\" y=\"62\" font-size=\"12\">" + legend_name(second_name) + "</text>";
  svg += "<text x=\"300\" y=\"20\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">Neuron Comparison</text>";
  svg += "</svg>";
  return svg;
}

// The second tree is loaded only after the first one loads, and either error text is returned as
// it is. Lengths and tortuosities pass through finite_or_null, while the counts go out as
// integers. Because the record is ordered_json, the keys keep the order they are written in.
CommandResult compare_neurons(CommandContext& context, const Args& args) {
  auto first = load_analysis_dendrite(args.text("swcPath1"), std::nullopt, context.state.database);
  if (!first) return std::unexpected(first.error());
  auto second = load_analysis_dendrite(args.text("swcPath2"), std::nullopt, context.state.database);
  if (!second) return std::unexpected(second.error());
  const Measures a = measures_of(*first);
  const Measures b = measures_of(*second);
  ordered_json out = ordered_json::object();
  out["nVertices1"] = a.vertices;
  out["nVertices2"] = b.vertices;
  out["totalLength1"] = finite_or_null(a.total_length);
  out["totalLength2"] = finite_or_null(b.total_length);
  out["nBranchPoints1"] = a.branch_points;
  out["nBranchPoints2"] = b.branch_points;
  out["nTerminals1"] = a.terminals;
  out["nTerminals2"] = b.terminals;
  out["maxPathDistance1"] = finite_or_null(a.max_path_distance);
  out["maxPathDistance2"] = finite_or_null(b.max_path_distance);
  out["avgTortuosity1"] = finite_or_null(a.tortuosity);
  out["avgTortuosity2"] = finite_or_null(b.tortuosity);
  // The legend names the two neurons; a name that cannot be read falls back to the text given.
  const auto name_of = [&](const std::string& path) {
    auto name = analysis_neuron_name(path, context.state.database);
    return name ? *name : path;
  };
  out["comparisonSvg"] = comparison_svg(a.chart_values(), b.chart_values(), name_of(args.text("swcPath1")),
                                        name_of(args.text("swcPath2")));
  return answer(std::move(out));
}

}  // namespace selvane::desktop
