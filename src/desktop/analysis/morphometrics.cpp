// Sholl profile, L-measure style metrics and branch tortuosity of one tree.
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/lmeasure.h"
#include "analysis/sholl.h"
#include "analysis/tortuosity.h"
#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/analysis/stored_ids.h"
#include "desktop/app_state.h"
#include "desktop/json_values.h"

namespace selvane::desktop {

namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// Resolves the tree through load_analysis_dendrite: a path starting with "db:" reads stored
// structures from the state's database, any other path reads a file, and a compartment starting
// with "merged:" joins several compartments. Any failure comes back as the loader's own message
// text and is passed on unchanged.
std::expected<m::Dendrite, std::string> tree_of(CommandContext& context, const Args& args) {
  return load_analysis_dendrite(args.text("swcPath"), args.opt_text("compartment"), context.state.database);
}

// Each coordinate goes through finite_or_null on its own, and the three results form a
// three-element JSON array.
ordered_json vec3(const m::Vec3& v) { return {finite_or_null(v[0]), finite_or_null(v[1]), finite_or_null(v[2])}; }

}  // namespace

// A step that is 0, negative, not finite, or too small for the radius is refused with the Sholl
// analysis' own Validation text: such a step has no meaningful profile.
CommandResult compute_sholl_analysis(CommandContext& context, const Args& args) {
  auto tree = tree_of(context, args);
  if (!tree) return std::unexpected(tree.error());
  // analysis_centre is the first vertex without a parent, in vertex order, or the origin when
  // every vertex has one. The same centre is echoed back in "center".
  const m::Vec3 centre = analysis_centre(*tree);
  // An absent stepSize means 10. Whatever step is used here is also the bin width in the area sum
  // below and the value reported as "stepSize".
  const double step = args.opt_number("stepSize").value_or(10.0);
  auto profile = analysis::sholl_analysis(*tree, centre, step, args.opt_number("maxRadius"));
  if (!profile) return std::unexpected(profile.error().display());

  ordered_json bins = ordered_json::array();
  double area = 0;
  for (const analysis::ShollBin& bin : profile->bins) {
    ordered_json b = ordered_json::object();
    b["radius"] = finite_or_null(bin.radius);
    b["intersections"] = bin.intersections;
    b["cumulativeLength"] = finite_or_null(bin.cumulative_length);
    bins.push_back(std::move(b));
    // The area uses the rectangle rule with the requested step as width, not the spacing of the
    // bin radii. For example, bins with 2, 5 and 3 intersections and a step of 10 give (2 + 5 + 3)
    // × 10 = 100.
    area += static_cast<double>(bin.intersections) * step;
  }
  ordered_json out = ordered_json::object();
  out["center"] = vec3(centre);
  out["stepSize"] = finite_or_null(step);
  out["bins"] = std::move(bins);
  out["maxIntersections"] = profile->max_intersections;
  out["criticalRadius"] = finite_or_null(profile->critical_radius);
  out["enclosingRadius"] = finite_or_null(profile->enclosing_radius);
  out["regressionCoefficient"] = finite_or_null(profile->regression_coefficient);
  out["areaUnderCurve"] = finite_or_null(area);
  return answer(std::move(out));
}

CommandResult compute_lmeasure_metrics(CommandContext& context, const Args& args) {
  auto tree = tree_of(context, args);
  if (!tree) return std::unexpected(tree.error());
  // The metrics are taken about the same root-based centre that the Sholl profile uses.
  const analysis::LMeasureMetrics r = analysis::lmeasure_metrics(*tree, analysis_centre(*tree));
  ordered_json out = ordered_json::object();
  out["nStems"] = r.n_stems;
  out["nBifurcations"] = r.n_bifurcations;
  out["nTerminals"] = r.n_terminals;
  out["totalLength"] = finite_or_null(r.total_length);
  out["maxEuclideanDistance"] = finite_or_null(r.max_euclidean_distance);
  out["maxPathDistance"] = finite_or_null(r.max_path_distance);
  out["maxBranchOrder"] = r.max_branch_order;
  out["avgBranchOrder"] = finite_or_null(r.avg_branch_order);
  out["avgBifurcationAngle"] = finite_or_null(r.avg_bifurcation_angle);
  out["avgLocalBifurcationAngle"] = finite_or_null(r.avg_local_bifurcation_angle);
  out["avgRemoteBifurcationAngle"] = finite_or_null(r.avg_remote_bifurcation_angle);
  out["avgPartitionAsymmetry"] = finite_or_null(r.avg_partition_asymmetry);
  out["avgContraction"] = finite_or_null(r.avg_contraction);
  out["hausdorffDimension"] = finite_or_null(r.hausdorff_dimension);
  return answer(std::move(out));
}

CommandResult compute_tortuosity(CommandContext& context, const Args& args) {
  VertexIdTexts texts;
  const std::optional<std::string> compartment = args.opt_text("compartment");
  // Texts are noted only when the tree is rebuilt from stored rows, so start and end ids can be
  // reported as the stored id texts.
  auto tree = load_analysis_dendrite(args.text("swcPath"), compartment, context.state.database, &texts);
  if (!tree) return std::unexpected(tree.error());
  const std::vector<analysis::BranchTortuosity> branches = analysis::branch_tortuosity(*tree);
  ordered_json list = ordered_json::array();
  double sum = 0;
  for (const analysis::BranchTortuosity& b : branches) {
    ordered_json j = ordered_json::object();
    j["startId"] = id_text(texts, b.start_id);
    j["endId"] = id_text(texts, b.end_id);
    j["pathLength"] = finite_or_null(b.path_length);
    j["euclideanDistance"] = finite_or_null(b.euclidean_distance);
    j["tortuosity"] = finite_or_null(b.tortuosity);
    list.push_back(std::move(j));
    sum += b.tortuosity;
  }
  ordered_json out = ordered_json::object();
  out["branches"] = std::move(list);
  // With no branches the average is reported as 1.0. Otherwise it is the plain mean, for example
  // branches of 1.2 and 1.4 give 1.3.
  out["averageTortuosity"] = finite_or_null(branches.empty() ? 1.0 : sum / static_cast<double>(branches.size()));
  return answer(std::move(out));
}

}  // namespace selvane::desktop
