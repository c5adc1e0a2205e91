// The dendrogram of one reconstruction: layout, SVG picture and Newick text of the tree that the
// analysis commands resolve from a file path or a stored-neuron reference.
#include <nlohmann/json.hpp>

#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/json_values.h"
#include "desktop/plots/plot_commands.h"
#include "morphology/vertex_id.h"
#include "plots/dendrogram.h"

namespace selvane::desktop {

using nlohmann::ordered_json;

CommandResult generate_dendrogram(CommandContext& context, const Args& args) {
  auto tree =
      load_analysis_dendrite(args.text("swcPath"), args.opt_text("compartment"), context.state.database);
  if (!tree) return std::unexpected(tree.error());
  const plots::Dendrogram d = plots::dendrogram_layout(*tree);

  ordered_json nodes = ordered_json::array();
  for (const plots::DendrogramNode& n : d.nodes) {
    ordered_json j = ordered_json::object();
    j["vertexId"] = morphology::vertex_id_to_string(n.vertex_id);
    j["depth"] = n.depth;
    j["xPosition"] = finite_or_null(n.x_position);
    j["yPosition"] = finite_or_null(n.y_position);
    j["pathDistance"] = finite_or_null(n.path_distance);
    j["isTerminal"] = n.is_terminal;
    j["isBranchPoint"] = n.is_branch_point;
    j["nDescendants"] = n.n_descendants;
    nodes.push_back(std::move(j));
  }
  ordered_json edges = ordered_json::array();
  for (const plots::DendrogramEdge& e : d.edges) {
    ordered_json j = ordered_json::object();
    j["sourceIdx"] = e.source_idx;
    j["targetIdx"] = e.target_idx;
    j["length"] = finite_or_null(e.length);
    edges.push_back(std::move(j));
  }
  ordered_json out = ordered_json::object();
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  out["maxDepth"] = d.max_depth;
  out["maxPathDistance"] = finite_or_null(d.max_path_distance);
  out["width"] = d.width;
  out["svg"] = plots::dendrogram_svg(d);
  out["newick"] = plots::dendrogram_newick(d);
  return answer(std::move(out));
}

}  // namespace selvane::desktop
