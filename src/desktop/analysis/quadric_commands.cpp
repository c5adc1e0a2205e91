// Path decomposition and the evolving quadric of one tree.
#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/evolving_quadric.h"
#include "analysis/path_decomposition.h"
#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/analysis/stored_ids.h"
#include "desktop/app_state.h"
#include "desktop/json_writer.h"
#include "morphology/quadric.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// Any name other than the four listed, including an absent one, selects "length", and that choice
// is written into `text` so the answer reports the criterion that was actually used. The names are
// compared case-sensitively.
analysis::PathCriterion criterion_of(const std::optional<std::string>& name, const Args& args, std::string& text) {
  const std::string n = name.value_or("");
  if (n == "straightness" || n == "centrality" || n == "radius" || n == "combined") {
    text = n;
  } else {
    text = "length";
  }
  if (text == "straightness") return analysis::PathCriterion::straightness();
  if (text == "centrality") return analysis::PathCriterion::centrality();
  if (text == "radius") return analysis::PathCriterion::radius();
  if (text != "combined") return analysis::PathCriterion::length();
  // Each weight defaults to 0.25 before normalising. For example, wLength 2 with the other three
  // left at default gives a sum of 2.75 and weights of about 0.727, 0.091, 0.091 and 0.091.
  double w[4] = {args.opt_number("wLength").value_or(0.25), args.opt_number("wStraightness").value_or(0.25),
                 args.opt_number("wCentrality").value_or(0.25), args.opt_number("wRadius").value_or(0.25)};
  const double sum = w[0] + w[1] + w[2] + w[3];
  // A sum of zero or less would make the division meaningless, so every weight falls back to an
  // equal 0.25.
  for (double& x : w) x = sum > 0 ? x / sum : 0.25;
  return analysis::PathCriterion::combined(w[0], w[1], w[2], w[3]);
}

}  // namespace

CommandResult compute_path_decomposition(CommandContext& context, const Args& args) {
  const std::string swc_path = args.text("swcPath");
  VertexIdTexts texts;
  auto tree = load_analysis_dendrite(swc_path, args.opt_text("compartment"), context.state.database, &texts);
  if (!tree) return std::unexpected(tree.error());
  std::string criterion_text;
  const analysis::PathCriterion criterion = criterion_of(args.opt_text("criterion"), args, criterion_text);
  const analysis::PathDecomposition decomposition = analysis::decompose_paths(tree->vertices, tree->edges, criterion);

  // Written straight: together the paths name every vertex at least once.
  JsonWriter w;
  w.begin_object();
  w.key("paths");
  w.begin_array();
  double maximal_length = 0;
  double total_length = 0;
  for (const analysis::DecomposedPath& path : decomposition.paths) {
    auto l = m::symmetric_eigenvalues_3x3(path.quadric_sum);
    // A solver failure on any path ends the whole command with that error, and the paths written
    // so far are discarded.
    if (!l) return std::unexpected(l.error().display());
    const m::Mat3& q = path.quadric_sum;
    // The path length is half the trace of the summed quadric, not a sum of edge lengths.
    const double length = (q[0] + q[4] + q[8]) / 2;
    // The shape measures read an eigenvalue the solver cannot tell from zero as zero, as everywhere.
    const m::Eigenvalues settled = m::settled_eigenvalues(*l);
    const double trace = settled[0] + settled[1] + settled[2];
    const std::size_t n = path.vertex_ids.size();
    w.begin_object();
    w.key("vertexIds");
    w.begin_array();
    for (const m::VertexId id : path.vertex_ids) w.value(id_text(texts, id));
    w.end_array();
    w.field("nVertices", n);
    // An empty path reports 0 edges, which keeps n - 1 from wrapping around on the unsigned size.
    w.field("nEdges", n == 0 ? 0 : n - 1);
    w.field("pathLength", length);
    w.field("isMaximal", path.is_maximal);
    w.field("parentPathIndex", path.parent_path_index);
    w.key("eigenvalues");
    w.begin_array();
    // The raw solver eigenvalues are written here, while the shape measures below use the settled
    // ones.
    for (const double value : *l) w.value(value);
    w.end_array();
    // The ratio is taken only when that eigenvalue is clearly above the solver's zero bound;
    // otherwise anisotropy is reported as 0.
    w.field("anisotropy",
            std::fabs(settled[2]) > m::zero_eigenvalue_bound(*l) ? settled[0] / settled[2] : 0.0);
    // Below a trace of 1e-10 both linearity and planarity are 0 rather than the result of dividing
    // by almost nothing.
    w.field("linearity", trace > 1e-10 ? (settled[1] - settled[2]) / trace : 0.0);
    w.field("planarity", trace > 1e-10 ? (settled[0] - settled[1]) / trace : 0.0);
    w.end_object();
    // If several paths are marked maximal, the last one's length is the one reported.
    if (path.is_maximal) maximal_length = length;
    total_length += length;
  }
  w.end_array();
  w.field("nPaths", decomposition.paths.size());
  w.field("criterion", criterion_text);
  w.field("maximalPathLength", maximal_length);
  w.field("totalLength", total_length);
  w.end_object();
  return written_answer(std::move(w));
}

CommandResult compute_evolving_quadric(CommandContext& context, const Args& args) {
  auto tree = load_analysis_dendrite(args.text("swcPath"), args.opt_text("compartment"), context.state.database);
  if (!tree) return std::unexpected(tree.error());
  // quadricMode is accepted and has no effect: the series is always that of the direction quadrics
  // of the edges and the vertices' second quadrics.
  auto series = analysis::evolving_quadric(*tree);
  if (!series) return std::unexpected(series.error().display());
  const bool reverse = args.opt_boolean("reverse").value_or(false);

  // Taking the shortest of the three lists keeps every index below n valid in all of them.
  const std::size_t n = std::min({series->time_steps.size(), series->eigenvalues.size(), series->eigenvectors.size()});
  // With reverse, times are written as max_t minus t and read from the end. For example, steps 0,
  // 4 and 10 are written as 0, 6 and 10.
  const double max_t = n == 0 ? 0.0 : series->time_steps[n - 1];
  // Written straight: one step per distinct path distance, up to one per vertex, and at most 340
  // bytes a step over the three lists, which are written one after the other.
  JsonWriter w(n * 340 + 256);
  // One mapping is shared by all three lists so that entry i of each list refers to the same step.
  const auto step = [&](std::size_t i) { return reverse ? n - 1 - i : i; };
  const auto write_triple = [&](const auto& three) {
    w.begin_array();
    for (const double value : three) w.value(value);
    w.end_array();
  };
  w.begin_object();
  w.key("timeSteps");
  w.begin_array();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = step(i);
    w.value(reverse ? max_t - series->time_steps[k] : series->time_steps[k]);
  }
  w.end_array();
  w.key("eigenvalues");
  w.begin_array();
  for (std::size_t i = 0; i < n; ++i) write_triple(series->eigenvalues[step(i)]);
  w.end_array();
  w.key("eigenvectors");
  w.begin_array();
  for (std::size_t i = 0; i < n; ++i) {
    w.begin_array();
    for (const m::Vec3& v : series->eigenvectors[step(i)]) write_triple(v);
    w.end_array();
  }
  w.end_array();
  w.field("maxPathDistance", max_t);
  // These counts describe the whole tree and do not depend on n or on reverse.
  w.field("numVertices", tree->vertices.size());
  w.field("numEdges", tree->edges.size());
  w.end_object();
  return written_answer(std::move(w));
}

}  // namespace selvane::desktop
