// The dendrogram of one reconstruction: layout, SVG picture and Newick text of the tree that the
// analysis commands resolve from a file path or a stored-neuron reference.
#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/json_writer.h"
#include "desktop/plots/plot_commands.h"
#include "morphology/vertex_id.h"
#include "plots/dendrogram.h"

namespace selvane::desktop {

CommandResult generate_dendrogram(CommandContext& context, const Args& args) {
  auto tree =
      load_analysis_dendrite(args.text("swcPath"), args.opt_text("compartment"), context.state.database);
  if (!tree) return std::unexpected(tree.error());
  const plots::Dendrogram d = plots::dendrogram_layout(*tree);

  // Written straight: one node and one edge per vertex (at most 280 and 110 bytes), and the two
  // texts, which need few escapes.
  const std::string svg = plots::dendrogram_svg(d);
  const std::string newick = plots::dendrogram_newick(d);
  JsonWriter w(d.nodes.size() * 280 + d.edges.size() * 110 + (svg.size() + newick.size()) * 5 / 4 + 256);
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (const plots::DendrogramNode& n : d.nodes) {
    w.begin_object();
    w.field("vertexId", morphology::vertex_id_to_string(n.vertex_id));
    w.field("depth", n.depth);
    w.field("xPosition", n.x_position);
    w.field("yPosition", n.y_position);
    w.field("pathDistance", n.path_distance);
    w.field("isTerminal", n.is_terminal);
    w.field("isBranchPoint", n.is_branch_point);
    w.field("nDescendants", n.n_descendants);
    w.end_object();
  }
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const plots::DendrogramEdge& e : d.edges) {
    w.begin_object();
    w.field("sourceIdx", e.source_idx);
    w.field("targetIdx", e.target_idx);
    w.field("length", e.length);
    w.end_object();
  }
  w.end_array();
  w.field("maxDepth", d.max_depth);
  w.field("maxPathDistance", d.max_path_distance);
  w.field("width", d.width);
  w.field("svg", svg);
  w.field("newick", newick);
  w.end_object();
  return written_answer(std::move(w));
}

}  // namespace selvane::desktop
