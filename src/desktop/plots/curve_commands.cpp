// Curves of stored evolving quadrics: one per structure (get_hexplot_curves_from_db) or one per path
// of a neuron's whole-neuron structure (get_path_curves_from_db), each point the hexplot position of
// a filtration step's clamped and normalised eigenvalues.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/query_support.h"
#include "desktop/database/statement.h"
#include "desktop/database/tree_queries.h"
#include "desktop/database_commands/recompute_quadrics.h"
#include "desktop/json_values.h"
#include "desktop/json_writer.h"
#include "desktop/plots/plot_commands.h"
#include "desktop/plots/plot_selection.h"
#include "plots/hexplot.h"

namespace selvane::desktop {

using nlohmann::ordered_json;

namespace {

// A curve point holds the hexplot position, the step's time as its filtration, and the three
// clamped eigenvalues, which are not divided by their sum.
struct CurvePoint {
  double x, y, filtration, e1, e2, e3;
};

// A stored step as a curve point: none without all three eigenvalues or when their clamped sum is
// below 1e-10. Negative values and NaN clamp to 0.
std::optional<CurvePoint> curve_point(double time_step, const std::optional<double>& e1,
                                      const std::optional<double>& e2, const std::optional<double>& e3) {
  if (!e1 || !e2 || !e3) return std::nullopt;
  auto clamp = [](double v) { return v > 0 ? v : 0.0; };
  const double c1 = clamp(*e1), c2 = clamp(*e2), c3 = clamp(*e3);
  // For example, the eigenvalues (2, -1, 2) clamp to (2, 0, 2) with s = 4. The position is then
  // taken from (0.5, 0, 0.5), while the point keeps 2, 0, 2 as its eigenvalues.
  const double s = (c1 + c2) + c3;
  if (s < 1e-10) return std::nullopt;
  const plots::HexXY p = plots::hex_point(c1 / s, c2 / s, c3 / s);
  return CurvePoint{p.x, p.y, time_step, c1, c2, c3};
}

void sort_points(std::vector<CurvePoint>& points) {
  // The stable sort keeps the query's order among equal time steps; the queries already order by
  // time step within a structure or path.
  std::stable_sort(points.begin(), points.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.filtration < b.filtration; });
}

// The keys every curve starts with; the caller adds its own and closes the object. A curve has one
// point per stored step, up to one per vertex of its structure.
void begin_curve(JsonWriter& w, std::int64_t structure_id, const NeuronRecord& neuron,
                 const std::string& type, const std::vector<CurvePoint>& points) {
  // neuron.id is dereferenced; both callers skip neurons without an id before reaching here.
  const plot_db::PlotMetadata metadata = plot_db::plot_metadata(neuron);
  w.begin_object();
  w.field("structureId", structure_id);
  w.field("neuronId", *neuron.id);
  w.field("neuronName", neuron.name);
  w.field("structureType", type);
  w.key("points");
  w.begin_array();
  for (const CurvePoint& p : points) {
    w.begin_object();
    w.field("x", p.x);
    w.field("y", p.y);
    w.field("filtration", p.filtration);
    w.field("eigenvalue1", p.e1);
    w.field("eigenvalue2", p.e2);
    w.field("eigenvalue3", p.e3);
    w.end_object();
  }
  w.end_array();
  // The metadata keys follow the points, and the object stays open for the caller's extra fields.
  w.field("species", neuron.species);
  w.field("brainRegion", neuron.brain_region);
  w.field("cellType", metadata.cell_type);
}

// Type list of the modes other than "whole", "merged" and "per_compartment".
std::optional<std::vector<std::string>> other_mode_types(const Args& args) {
  // A present "compartments" list wins over "compartment"; an empty list means no restriction
  // rather than no types.
  if (auto list = args.opt_text_list("compartments")) {
    if (list->empty()) return std::nullopt;
    return list;
  }
  // Without a list, a single "compartment" is used, and an absent value or "all" means no
  // restriction.
  const std::string one = args.opt_text("compartment").value_or("all");
  if (one == "all") return std::nullopt;
  return std::vector<std::string>{one};
}

std::optional<std::vector<std::string>> per_compartment_types(const Args& args) {
  // An absent or empty list means no restriction.
  auto list = args.opt_text_list("compartmentTypes");
  if (list && !list->empty()) return list;
  return std::nullopt;
}

std::string quadric_mode(const Args& args) {
  // Every value except "complement", including an absent one, selects "direction".
  return args.opt_text("quadricMode").value_or("") == "complement" ? "complement" : "direction";
}

// The stored neurons that pass the metadata filters, newest first.
sql::Result<std::vector<NeuronRecord>> filtered_neurons(sql::Connection& db, const Args& args) {
  // A listing error is passed back as is; the filter only removes neurons and keeps the order of
  // the rest.
  auto neurons = list_neurons(db);
  if (!neurons) return neurons;
  const plot_db::MetadataFilters filters = plot_db::MetadataFilters::from_args(args);
  std::erase_if(*neurons, [&](const NeuronRecord& n) { return !filters.passes(plot_db::plot_metadata(n)); });
  return neurons;
}

}  // namespace

CommandResult get_hexplot_curves_from_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& db = lock->connection();

  auto neurons = filtered_neurons(db, args);
  if (!neurons) return std::unexpected("Failed to get neurons: " + neurons.error());
  // No matching neuron is an answer with success false and an error text, not a command failure.
  if (neurons->empty()) {
    ordered_json j = ordered_json::object();
    j["success"] = false;
    j["curves"] = ordered_json::array();
    j["totalStructures"] = 0;
    j["error"] = "No neurons found matching filters";
    j["availableCompartments"] = ordered_json::array();
    return answer(std::move(j));
  }
  const std::string mode_q = quadric_mode(args);
  const std::string mode = args.opt_text("compartmentMode").value_or("whole");
  std::optional<std::vector<std::string>> types;
  // "whole" and "merged" both restrict to the "full" type; no matrices are summed here.
  if (mode == "whole" || mode == "merged") {
    types = std::vector<std::string>{"full"};
  } else if (mode == "per_compartment") {
    types = per_compartment_types(args);
  } else {
    types = other_mode_types(args);
  }

  // ?1 binds the structure id and ?2 the quadric mode.
  const std::string query = std::string("SELECT ") + kPersistentQuadricColumns +
                            " FROM persistent_quadrics WHERE structure_id = ?1 AND quadric_mode = ?2 "
                            "ORDER BY time_step ASC";
  // Written straight, as the curves are read.
  JsonWriter w;
  w.begin_object();
  w.field("success", true);
  w.key("curves");
  w.begin_array();
  std::size_t total = 0;
  std::unordered_set<std::string> available;
  std::vector<std::string> available_order;
  for (const NeuronRecord& neuron : *neurons) {
    if (!neuron.id) continue;
    auto structures = list_structures(db, *neuron.id);
    if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
    for (const DendriticStructureRecord& s : *structures) {
      if (!s.id) continue;
      const std::string type = plot_db::matching_type(s);
      // Available types are gathered from every structure of the passing neurons before the type
      // filter, in first-seen order, so filtered-out types are still offered.
      if (available.insert(type).second) available_order.push_back(type);
      // A structure is skipped when a type list is set and its type does not match that list.
      if (types && !plot_db::type_matches(type, *types)) continue;
      std::vector<PersistentQuadricRecord> rows;
      // A failed prepare, bind or read leaves no rows, so the structure is skipped silently. A
      // structure-listing failure, by contrast, aborts the whole command and discards what was
      // written so far.
      if (auto st = db.prepare(query); st && st->bind_all(*s.id, mode_q)) {
        if (auto read = sql::read_all<PersistentQuadricRecord>(*st, persistent_quadric_from_row))
          rows = std::move(*read);
      }
      std::vector<CurvePoint> points;
      for (const auto& r : rows) {
        if (auto p = curve_point(r.time_step, r.eigenvalue_1, r.eigenvalue_2, r.eigenvalue_3))
          points.push_back(*p);
      }
      // Structures with no usable step produce no curve and are not counted in totalStructures.
      if (points.empty()) continue;
      sort_points(points);
      begin_curve(w, *s.id, neuron, type, points);
      // begin_curve leaves the curve object open; this closes it.
      w.end_object();
      ++total;
    }
  }
  w.end_array();
  w.field("totalStructures", total);
  w.field("error", nullptr);
  w.key("availableCompartments");
  w.begin_array();
  for (const std::string& type : available_order) w.value(type);
  w.end_array();
  w.end_object();
  return written_answer(std::move(w));
}

namespace {

// Whether a path row passes the type list: a row without a source compartment only for an entry
// "full"; otherwise by substring, with "basal" and "apical" also naming their dendrite types.
bool matches_compartment_type(const PathPersistentQuadricRecord& row, const std::vector<std::string>& types) {
  // A row with no source compartment passes only if "full" is one of the types. For example,
  // "apical_tuft" passes for "apical" by substring. It also passes for "tuft".
  if (!row.source_compartment) {
    return std::find(types.begin(), types.end(), "full") != types.end();
  }
  const std::string& source = *row.source_compartment;
  return std::any_of(types.begin(), types.end(), [&](const std::string& t) {
    return source.find(t) != std::string::npos || (t == "basal" && source == "basal_dendrite") ||
           (t == "apical" && source == "apical_dendrite");
  });
}

}  // namespace

CommandResult get_path_curves_from_db(CommandContext& context, const Args& args) {
  // The criterion text is built from the criterion name and four weights, each defaulting to 0.25;
  // rows are found only when this text equals the stored one.
  const std::string criterion = criterion_text(
      args.text("criterion"), args.opt_number("wLength").value_or(0.25),
      args.opt_number("wStraightness").value_or(0.25), args.opt_number("wCentrality").value_or(0.25),
      args.opt_number("wRadius").value_or(0.25));
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& db = lock->connection();
  const std::string mode_q = quadric_mode(args);

  auto neurons = filtered_neurons(db, args);
  if (!neurons) return std::unexpected("Failed to get neurons: " + neurons.error());

  const std::string mode = args.opt_text("compartmentMode").value_or("whole");
  std::optional<std::vector<std::string>> types;
  // Unlike the structure curves, "whole" and "merged" leave the type list unset here, so every
  // path row is kept.
  if (mode == "per_compartment") {
    types = per_compartment_types(args);
  } else if (mode != "whole" && mode != "merged") {
    types = other_mode_types(args);
  }

  const std::string query = std::string("SELECT ") + kPathPersistentQuadricColumns +
                            " FROM path_persistent_quadrics WHERE structure_id = ?1 AND criterion = ?2 AND "
                            "quadric_mode = ?3 ORDER BY path_index ASC, time_step ASC";
  // Written straight, as the curves are read.
  JsonWriter w;
  w.begin_object();
  w.field("success", true);
  w.key("curves");
  w.begin_array();
  std::uint64_t total = 0;
  std::int64_t max_depth = 0;
  for (const NeuronRecord& neuron : *neurons) {
    if (!neuron.id) continue;
    auto structures = list_structures(db, *neuron.id);
    // Here a neuron whose structures, query or rows fail is skipped silently rather than failing
    // the command.
    if (!structures) continue;
    // The whole structure is the first one with no type, "full" or "full_tree"; other structures
    // of the neuron are not read.
    const auto whole =
        std::find_if(structures->begin(), structures->end(), [](const DendriticStructureRecord& s) {
          return !s.structure_type || *s.structure_type == "full" || *s.structure_type == "full_tree";
        });
    if (whole == structures->end() || !whole->id) continue;
    auto st = db.prepare(query);
    if (!st || !st->bind_all(*whole->id, criterion, mode_q)) continue;
    auto rows = sql::read_all<PathPersistentQuadricRecord>(*st, path_persistent_quadric_from_row);
    if (!rows) continue;
    if (types) {
      std::erase_if(
          *rows, [&](const PathPersistentQuadricRecord& r) { return !matches_compartment_type(r, *types); });
    }
    if (rows->empty()) continue;
    // The count is one per neuron with at least one remaining row, not one per path, yet it is
    // written as totalStructures.
    ++total;
    // Rows arrive by path index, so each path's rows are one run.
    for (std::size_t begin = 0; begin < rows->size();) {
      std::size_t end = begin;
      std::vector<CurvePoint> points;
      // The inner loop always takes at least the row at begin, so end moves past begin and the
      // outer loop ends.
      for (; end < rows->size() && (*rows)[end].path_index == (*rows)[begin].path_index; ++end) {
        const auto& r = (*rows)[end];
        // The maximum depth covers every remaining row, including rows that give no curve point.
        max_depth = std::max(max_depth, r.path_depth);
        if (auto p = curve_point(r.time_step, r.eigenvalue_1, r.eigenvalue_2, r.eigenvalue_3))
          points.push_back(*p);
      }
      // A path's index, depth and parent index come from the first row of its run.
      const PathPersistentQuadricRecord& first = (*rows)[begin];
      if (!points.empty()) {
        sort_points(points);
        begin_curve(w, *whole->id, neuron, "full", points);
        w.field("pathIndex", first.path_index);
        w.field("pathDepth", first.path_depth);
        w.field("parentPathIndex", first.parent_path_index);
        w.end_object();
      }
      begin = end;
    }
  }
  w.end_array();
  w.field("totalStructures", total);
  w.field("maxDepth", max_depth);
  w.field("error", nullptr);
  w.end_object();
  return written_answer(std::move(w));
}

}  // namespace selvane::desktop
