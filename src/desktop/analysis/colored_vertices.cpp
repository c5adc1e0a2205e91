// Every vertex of a tree coloured on a blue-to-red scale by a per-vertex metric.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/lmeasure.h"
#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/json_writer.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// A colour channel from a double: truncated towards zero and saturated to [0, 255]; NaN gives 0.
// A plain conversion would be undefined behaviour outside the target's range.
int channel(double value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<int>(value);
}

using ValueMap = std::unordered_map<m::VertexId, double, m::VertexIdHash>;

ValueMap metric_values(const m::Dendrite& tree, const std::string& metric) {
  ValueMap values;
  values.reserve(tree.vertices.size());
  if (metric == "branch_order" || metric == "depth") {
    const analysis::VertexTable table = analysis::make_vertex_table(tree);
    analysis::IdCountTable counts;
    counts.reserve(tree.vertices.size());
    for (const m::Vertex& v : tree.vertices) {
      if (v.parent) continue;
      if (metric == "branch_order") {
        analysis::compute_branch_orders(v.id, 0, table, counts);
      } else {
        analysis::compute_vertex_depths(v.id, 0, table, counts);
      }
    }
    for (const auto& [id, count] : counts) values[id] = static_cast<double>(count);
  } else if (metric == "strahler_order") {
    const SubtreeOrders orders = subtree_orders(tree.vertices);
    for (std::size_t k = 0; k < tree.vertices.size(); ++k) {
      if (orders.strahler[k]) values[tree.vertices[k].id] = static_cast<double>(*orders.strahler[k]);
    }
  } else {
    for (const m::Vertex& v : tree.vertices) values[v.id] = v.path_distance.value_or(0.0);
  }
  return values;
}

}  // namespace

std::string blue_red_colour(double t) {
  t = std::clamp(t, 0.0, 1.0);  // NaN stays NaN and gives 0 in both channels
  return fmt::format("#{:02x}{:02x}{:02x}", channel(255 * t), 0, channel(255 * (1 - t)));
}

CommandResult get_colored_vertices(CommandContext& context, const Args& args) {
  auto tree = load_analysis_dendrite(args.text("swcPath"), std::nullopt, context.state.database);
  if (!tree) return std::unexpected(tree.error());
  const ValueMap values = metric_values(*tree, args.text("metric"));

  double low = 0;
  double high = 0;
  bool first = true;
  for (const auto& [id, value] : values) {
    if (std::isnan(value)) continue;  // a NaN value has no place on the scale
    if (first) {
      low = high = value;
      first = false;
    } else {
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  const double range = std::max(high - low, 1e-10);

  // One record per vertex, written straight into text reserved once (at most 200 bytes a vertex).
  JsonWriter w(tree->vertices.size() * 200 + 2);
  w.begin_array();
  for (const m::Vertex& v : tree->vertices) {
    const auto at = values.find(v.id);
    const double value = at == values.end() ? 0.0 : at->second;
    w.begin_object();
    w.field("vertexId", m::vertex_id_to_string(v.id));
    w.field("x", v.x());
    w.field("y", v.y());
    w.field("z", v.z());
    w.field("color", blue_red_colour((value - low) / range));
    w.field("metricValue", value);
    w.end_object();
  }
  w.end_array();
  return written_answer(std::move(w));
}

}  // namespace selvane::desktop
