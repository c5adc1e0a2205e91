// Hexplots of stored structures (get_hexplot_from_db), of the SWC files of a folder
// (get_directory_hexplot), and the box-plot hexagon of stored edge quadrics (get_hex_boxplot_from_db).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/tree_queries.h"
#include "desktop/json_values.h"
#include "desktop/json_writer.h"
#include "desktop/plots/plot_commands.h"
#include "desktop/plots/plot_selection.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"
#include "plots/boxplot_hexagon.h"
#include "plots/hexplot.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using plot_db::MetadataFilters;
using plot_db::PlotMetadata;

namespace {

// One point of a database or directory hexplot.
struct DirectoryHexPoint {
  // The position of one sixfold copy; the three eigenvalues are the normalised triple, the same
  // for all copies of one source.
  double x = 0, y = 0;
  double eigenvalue1 = 0, eigenvalue2 = 0, eigenvalue3 = 0;
  std::string file_name;
  std::string quadric_type;
  PlotMetadata metadata;
  // The compartment is the structure type, "Merged" for merged groups, or unset for directory
  // files.
  std::optional<std::string> compartment;
};

// Metadata keys are written only when present.
void put_optional(JsonWriter& w, const char* key, const std::optional<std::string>& value) {
  if (value) w.field(key, *value);
}

// Every point is written with "metric" as "L2"; metadata keys without a value are left out.
void write_point(JsonWriter& w, const DirectoryHexPoint& p) {
  w.begin_object();
  w.field("x", p.x);
  w.field("y", p.y);
  w.field("metric", "L2");
  w.field("eigenvalue1", p.eigenvalue1);
  w.field("eigenvalue2", p.eigenvalue2);
  w.field("eigenvalue3", p.eigenvalue3);
  w.field("fileName", p.file_name);
  w.field("quadricType", p.quadric_type);
  put_optional(w, "species", p.metadata.species);
  put_optional(w, "brainRegion", p.metadata.brain_region);
  put_optional(w, "cellType", p.metadata.cell_type);
  put_optional(w, "strain", p.metadata.strain);
  put_optional(w, "age", p.metadata.age);
  put_optional(w, "compartment", p.compartment);
  w.end_object();
}

ordered_json vertex_json(const plots::IntersectionVertex& v) {
  ordered_json j = ordered_json::object();
  j["x"] = finite_or_null(v.x);
  j["y"] = finite_or_null(v.y);
  return j;
}

ordered_json vertices_json(const std::vector<plots::IntersectionVertex>& vertices) {
  ordered_json j = ordered_json::array();
  for (const auto& v : vertices) j.push_back(vertex_json(v));
  return j;
}

ordered_json five_json(const plots::BoxPlotFiveNumber& f) {
  ordered_json j = ordered_json::object();
  j["min"] = finite_or_null(f.min);
  j["q1"] = finite_or_null(f.q1);
  j["median"] = finite_or_null(f.median);
  j["q3"] = finite_or_null(f.q3);
  j["max"] = finite_or_null(f.max);
  return j;
}

ordered_json stats_json(const plots::BoxPlotStats& s) {
  ordered_json j = ordered_json::object();
  j["e1"] = five_json(s.e1);
  j["e2"] = five_json(s.e2);
  j["e3"] = five_json(s.e3);
  return j;
}

// Six points of the triple (already divided by its sum), all sharing the source's fields.
void append_six(std::vector<DirectoryHexPoint>& out, const std::array<double, 3>& e,
                const DirectoryHexPoint& base) {
  // Each copy takes the source's labels and metadata and differs only in position.
  for (const plots::HexXY& xy : plots::norm_polar2_sixfold(e[0], e[1], e[2])) {
    DirectoryHexPoint p = base;
    p.x = xy.x;
    p.y = xy.y;
    p.eigenvalue1 = e[0];
    p.eigenvalue2 = e[1];
    p.eigenvalue3 = e[2];
    out.push_back(std::move(p));
  }
}

// The box summary of a point list: `boxplotStats` and `intersection` when asked for and there are
// points; otherwise no statistics key and a null intersection.
void write_box_summary(JsonWriter& w, const std::vector<DirectoryHexPoint>& points, bool show) {
  if (!show || points.empty()) {
    w.field("intersection", nullptr);
    return;
  }
  // Every copy becomes a sample, so each source structure or file weighs the same number of times
  // in the statistics.
  std::vector<plots::EigenSample> samples;
  samples.reserve(points.size());
  for (const auto& p : points) samples.push_back({{}, p.eigenvalue1, p.eigenvalue2, p.eigenvalue3});
  const plots::BoxPlotStats stats = plots::eigen_boxplot_stats(samples);
  // The polar intersection is written as null when the polygon is not valid.
  const plots::BoxPlotIntersection polygon = plots::boxplot_intersection_polar(stats);
  w.field("intersection", polygon.valid ? vertices_json(polygon.vertices) : ordered_json(nullptr));
  w.field("boxplotStats", stats_json(stats));
}

// The point list, written straight: six points for every structure or file (at most about 300
// bytes each besides their texts).
void write_points(JsonWriter& w, const std::vector<DirectoryHexPoint>& points) {
  w.begin_array();
  for (const auto& p : points) write_point(w, p);
  w.end_array();
}

// Estimates the written size: 1024 plus 300 per point, plus the point's texts, plus 16 per present
// metadata value. For example, a point named "a" of type "edge" with only species "mouse" adds 300
// + 1 + 4 + 16 + 5 = 326, so one point gives 1350.
std::size_t points_text_size(const std::vector<DirectoryHexPoint>& points) {
  std::size_t size = 1024;
  for (const auto& p : points) {
    size += 300 + p.file_name.size() + p.quadric_type.size() + p.compartment.value_or("").size();
    for (const auto* text : {&p.metadata.species, &p.metadata.brain_region, &p.metadata.cell_type,
                             &p.metadata.strain, &p.metadata.age}) {
      if (*text) size += 16 + (*text)->size();
    }
  }
  return size;
}

// The divided triple, or none when the values sum to nearly zero.
std::optional<std::array<double, 3>> normalised(double e1, double e2, double e3) {
  // The test uses the absolute sum, so negative sums still divide. For example, (1, 2, 1) gives
  // (0.25, 0.5, 0.25).
  const double s = e1 + e2 + e3;
  if (std::abs(s) < 1e-10) return std::nullopt;
  return std::array<double, 3>{e1 / s, e2 / s, e3 / s};
}

// Per-structure details kept under the structure id as text, for neurons that pass the filters.
struct StructureInfo {
  std::string label;
  PlotMetadata metadata;
  std::optional<std::string> structure_type;
};

// "neuron - structure"; a structure named as its neuron (a whole-neuron import) is labelled once.
std::string structure_label(const std::string& neuron, const std::string& structure) {
  // For example, neuron "n1" with structure "basal" gives "n1 - basal", and structure "n1" gives
  // "n1".
  return structure == neuron ? neuron : fmt::format("{} - {}", neuron, structure);
}

// The text before the first " - ", or the whole label.
std::string label_head(const std::string& label) {
  // For example, "n1 - basal" gives "n1"; the merged groups use this to name the neuron.
  const auto cut = label.find(" - ");
  return cut == std::string::npos ? label : label.substr(0, cut);
}

}  // namespace

// ---- get_hexplot_from_db ---------------------------------------------------------------------------

CommandResult get_hexplot_from_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& db = lock->connection();

  auto rows = list_structure_quadrics(db);
  if (!rows) return std::unexpected("Failed to get quadrics: " + rows.error());
  // An empty quadric table is an answer with success false, not a command failure.
  if (rows->empty()) {
    ordered_json j = ordered_json::object();
    j["success"] = false;
    j["points"] = nullptr;
    j["totalStructures"] = 0;
    j["error"] = "No quadric data found in database. Import some SWC files first.";
    j["intersection"] = nullptr;
    j["metadataOptions"] = ordered_json::array();
    j["availableCompartments"] = ordered_json::array();
    return answer(std::move(j));
  }

  const std::string mode = args.opt_text("compartmentMode").value_or("whole");
  const auto compartment_types = args.opt_text_list("compartmentTypes");
  const bool has_types = compartment_types && !compartment_types->empty();
  // Absent or any value but "direction" picks the edge quadric; the curve commands instead default
  // to direction.
  const std::string quadric = args.opt_text("quadricMode").value_or("") == "direction" ? "y_edge" : "edge";
  const MetadataFilters filters = MetadataFilters::from_args(args);

  // The selection: a list of type texts, or none for no restriction.
  std::optional<std::vector<std::string>> selection;
  // "merged" leaves the selection unset. The merged branch below uses compartmentTypes directly
  // and ignores this selection.
  if (mode == "whole") {
    selection = std::vector<std::string>{"full"};
  } else if (mode == "merged") {
  } else if (mode == "per_compartment") {
    if (has_types) selection = *compartment_types;
  } else if (auto list = args.opt_text_list("compartments")) {
    if (!list->empty()) selection = std::move(*list);
  } else if (auto one = args.opt_text("compartment"); one && *one != "all") {
    selection = std::vector<std::string>{*one};
  }

  // Every neuron's structures are read once: the type table takes them all, the info table and the
  // merged groups only those of neurons that pass the filters.
  auto neurons = list_neurons(db);
  std::unordered_map<std::int64_t, std::string> type_table;
  std::set<std::string> available;
  std::unordered_map<std::string, StructureInfo> info_table;
  struct PassingNeuron {
    std::vector<DendriticStructureRecord> structures;
  };
  std::vector<PassingNeuron> passing;
  // One flag per metadata field, set when any passing neuron has a value; the order matches the
  // names written for metadataOptions.
  bool present[5] = {false, false, false, false, false};
  if (neurons) {
    for (const NeuronRecord& n : *neurons) {
      if (!n.id) continue;
      auto structures = list_structures(db, *n.id);
      std::vector<DendriticStructureRecord> list =
          structures ? std::move(*structures) : std::vector<DendriticStructureRecord>{};
      for (const auto& s : list) {
        if (!s.id) continue;
        // The type table and the available list also take structures of neurons that fail the
        // filters.
        type_table[*s.id] = plot_db::matching_type(s);
        available.insert(plot_db::matching_type(s));
      }
      const PlotMetadata metadata = plot_db::plot_metadata(n);
      if (!filters.passes(metadata)) continue;
      present[0] |= metadata.species.has_value();
      present[1] |= metadata.brain_region.has_value();
      present[2] |= metadata.cell_type.has_value();
      present[3] |= metadata.strain.has_value();
      present[4] |= metadata.age.has_value();
      for (const auto& s : list) {
        if (!s.id) continue;
        // Keys are the id as text so they match the quadric rows' entity_id.
        info_table[std::to_string(*s.id)] =
            StructureInfo{structure_label(n.name, s.name), metadata, s.structure_type};
      }
      passing.push_back({std::move(list)});
    }
  }

  std::vector<DirectoryHexPoint> points;
  std::set<std::string> counted;
  // "merged" without compartment types falls through to the per-row branch with no selection,
  // giving one point per structure.
  if (mode == "merged" && has_types) {
    // One group per passing neuron: the sum of its members' matrices of the selected quadric.
    const std::string entity_type = "structure_" + quadric;
    for (const PassingNeuron& neuron : passing) {
      std::optional<morphology::Mat3> sum;
      const StructureInfo* info = nullptr;
      std::string first_id;
      for (const auto& s : neuron.structures) {
        // Members are matched by their raw structure_type, and structures without one are left out
        // of the merged sum.
        if (!s.id || !s.structure_type || !plot_db::type_matches(*s.structure_type, *compartment_types))
          continue;
        const std::string id = std::to_string(*s.id);
        auto row = plot_db::find_quadric_row(db, entity_type, id);
        if (!row) continue;
        if (!sum) {
          // The first member found names the group in the count, so totalStructures counts one per
          // merged neuron.
          sum = morphology::Mat3{};
          first_id = id;
        }
        // The members' matrices are added before the eigenvalues are taken, so the point reflects
        // the summed matrix, not the members' eigenvalues.
        morphology::add_into(*sum, row->matrix);
        if (info == nullptr) {
          if (auto it = info_table.find(id); it != info_table.end()) info = &it->second;
        }
      }
      if (!sum) continue;
      auto eigen = morphology::symmetric_eigenvalues_3x3(*sum);
      if (!eigen) continue;
      auto e = normalised((*eigen)[0], (*eigen)[1], (*eigen)[2]);
      if (!e) continue;
      counted.insert(first_id);
      DirectoryHexPoint base;
      // For example, a first member labelled "n1 - basal" gives "n1 - Merged"; with no info found,
      // the label is "Merged - Merged".
      base.file_name = fmt::format("{} - Merged", label_head(info ? info->label : std::string("Merged")));
      base.quadric_type = quadric;
      if (info) base.metadata = info->metadata;
      base.compartment = "Merged";
      append_six(points, *e, base);
    }
  } else {
    for (const QuadricMatrixRecord& row : *rows) {
      // Any entity type other than the two named here is treated as "edge".
      const std::string label = row.entity_type == "structure_y_edge" ? "y_edge"
                                : row.entity_type == "structure_node" ? "node"
                                                                      : "edge";
      if (label != quadric) continue;
      // A row whose id does not parse or is not in the type table passes the selection, and an
      // empty type table turns the selection off.
      if (selection && !type_table.empty()) {
        if (auto id = plot_db::parse_structure_id(row.entity_id)) {
          if (auto it = type_table.find(*id);
              it != type_table.end() && !plot_db::type_matches(it->second, *selection))
            continue;
        }
      }
      const auto info = info_table.find(row.entity_id);
      // Rows of neurons that fail the filters have no info entry and are dropped here.
      if (info == info_table.end()) continue;
      if (!row.eigenvalue_1 || !row.eigenvalue_2 || !row.eigenvalue_3) continue;
      auto e = normalised(*row.eigenvalue_1, *row.eigenvalue_2, *row.eigenvalue_3);
      if (!e) continue;
      // counted is a set, so several rows for one entity count once in totalStructures.
      counted.insert(row.entity_id);
      DirectoryHexPoint base;
      base.file_name = info->second.label;
      base.quadric_type = label;
      base.metadata = info->second.metadata;
      base.compartment = info->second.structure_type;
      append_six(points, *e, base);
    }
  }

  JsonWriter w(points_text_size(points));
  w.begin_object();
  w.field("success", true);
  w.key("points");
  write_points(w, points);
  w.field("totalStructures", counted.size());
  w.field("error", nullptr);
  write_box_summary(w, points, args.opt_boolean("showIntersection").value_or(false));
  w.key("metadataOptions");
  w.begin_array();
  w.value("quadricType");
  w.value("fileName");
  const char* names[5] = {"species", "brainRegion", "cellType", "strain", "age"};
  for (int i = 0; i < 5; ++i) {
    if (present[i]) w.value(names[i]);
  }
  w.end_array();
  w.key("availableCompartments");
  w.begin_array();
  // Types come from a std::set, so they are written in sorted order, unlike the first-seen order
  // of the curve command.
  for (const std::string& type : available) w.value(type);
  w.end_array();
  w.end_object();
  return written_answer(std::move(w));
}

// ---- get_directory_hexplot -------------------------------------------------------------------------

namespace {

// A set error marks a failed file; no error and no points marks a file whose sum was near zero,
// counted as neither success nor failure.
struct FileOutcome {
  std::vector<DirectoryHexPoint> points;
  std::optional<std::string> error;
};

// direction picks the direction quadric sum, otherwise the complement sum; points are labelled
// "edge" in both cases.
FileOutcome directory_hexplot_file_points(const fs::path& path, bool direction) {
  const std::string label = morphology::neuron_name_from_path(path);
  auto tree = morphology::load_swc_dendrite(path);
  if (!tree) return {{}, fmt::format("{}: {}", label, tree.error().display())};
  auto eigen = morphology::symmetric_eigenvalues_3x3(direction ? tree->direction_quadric_sum
                                                               : tree->complement_quadric_sum);
  if (!eigen) return {{}, fmt::format("{}: {}", label, eigen.error().display())};
  FileOutcome out;
  auto e = normalised((*eigen)[0], (*eigen)[1], (*eigen)[2]);
  if (!e) return out;
  DirectoryHexPoint base;
  base.file_name = label;
  base.quadric_type = "edge";
  append_six(out.points, *e, base);
  return out;
}

// Every refusal answer has the same key set, with zero counts and null points.
ordered_json directory_failure(const std::string& error) {
  ordered_json j = ordered_json::object();
  j["success"] = false;
  j["points"] = nullptr;
  j["totalFiles"] = 0;
  j["successfulFiles"] = 0;
  j["failedFiles"] = 0;
  j["errors"] = ordered_json::array();
  j["error"] = error;
  j["intersection"] = nullptr;
  return j;
}

}  // namespace

CommandResult get_directory_hexplot(CommandContext&, const Args& args) {
  const fs::path directory = args.text("directory");
  std::error_code ec;
  // A path that is not a directory, or whose status cannot be read, gives a refusal answer.
  if (!fs::is_directory(directory, ec)) return answer(directory_failure("Path is not a directory"));
  std::vector<fs::path> files;
  if (auto found =
          morphology::collect_swc_files(directory, args.opt_boolean("recursive").value_or(false), files);
      !found) {
    return answer(directory_failure(found.error()));
  }
  if (files.empty()) return answer(directory_failure("No SWC files found in directory"));

  const bool direction = args.opt_text("quadricMode").value_or("") == "direction";
  // outcomes is sized before the parallel loop, and each task writes only its own slot. No locking
  // is needed, and the results stay in file order.
  std::vector<FileOutcome> outcomes(files.size());
  tbb::parallel_for(std::size_t{0}, files.size(),
                    [&](std::size_t i) { outcomes[i] = directory_hexplot_file_points(files[i], direction); });

  std::vector<DirectoryHexPoint> points;
  std::vector<std::string> errors;
  std::size_t successful = 0;
  // Errors and points are gathered in file order, not in the order the tasks finished.
  for (FileOutcome& o : outcomes) {
    if (o.error) {
      errors.push_back(std::move(*o.error));
    } else if (!o.points.empty()) {
      ++successful;
      std::move(o.points.begin(), o.points.end(), std::back_inserter(points));
    }
  }
  JsonWriter w(points_text_size(points));
  w.begin_object();
  w.field("success", true);
  w.key("points");
  write_points(w, points);
  w.field("totalFiles", files.size());
  w.field("successfulFiles", successful);
  // failedFiles counts only load and eigenvalue failures; near-zero sums are not counted.
  w.field("failedFiles", errors.size());
  w.key("errors");
  w.begin_array();
  for (const std::string& error : errors) w.value(error);
  w.end_array();
  w.field("error", nullptr);
  write_box_summary(w, points, args.opt_boolean("showIntersection").value_or(false));
  w.end_object();
  return written_answer(std::move(w));
}

// ---- get_hex_boxplot_from_db -----------------------------------------------------------------------

namespace {

// The interquartile range is q3 - q1; for example, q1 0.2 and q3 0.5 give 0.3.
ordered_json axis_json(const plots::BoxPlotFiveNumber& f) {
  ordered_json j = five_json(f);
  j["iqr"] = finite_or_null(f.q3 - f.q1);
  return j;
}

// The refusal shape has the same keys as a successful answer, with nulls and zero points.
ordered_json boxplot_failure(const std::string& error) {
  ordered_json j = ordered_json::object();
  j["success"] = false;
  j["e1Boxplot"] = nullptr;
  j["e2Boxplot"] = nullptr;
  j["e3Boxplot"] = nullptr;
  j["intersectionVertices"] = nullptr;
  j["sixfoldVertices"] = nullptr;
  j["numPoints"] = 0;
  j["error"] = error;
  return j;
}

}  // namespace

CommandResult get_hex_boxplot_from_db(CommandContext& context, const Args& args) {
  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& db = lock->connection();

  auto rows = list_structure_quadrics(db);
  if (!rows) return std::unexpected("Failed to get quadrics: " + rows.error());
  if (rows->empty()) return answer(boxplot_failure("No quadric data found in database"));

  const MetadataFilters filters = MetadataFilters::from_args(args);
  std::unordered_map<std::int64_t, std::string> type_map;
  // Only passing neurons enter the type map, so quadric rows of the others are dropped at the
  // lookup below. A listing failure empties the map, and every row is dropped.
  if (auto neurons = list_neurons(db)) {
    for (const NeuronRecord& n : *neurons) {
      if (!n.id || !filters.passes(plot_db::plot_metadata(n))) continue;
      auto structures = list_structures(db, *n.id);
      if (!structures) continue;
      for (const auto& s : *structures) {
        if (s.id) type_map[*s.id] = plot_db::matching_type(s);
      }
    }
  }

  const std::string mode = args.opt_text("compartmentMode").value_or("whole");
  std::optional<std::vector<std::string>> type_list;
  // "whole" and "merged" restrict to "full"; every other mode reads only "compartments", and
  // compartmentTypes is not used here.
  if (mode == "whole" || mode == "merged") {
    type_list = std::vector<std::string>{"full"};
  } else if (auto list = args.opt_text_list("compartments"); list && !list->empty()) {
    type_list = std::move(*list);
  }

  std::vector<plots::EigenSample> samples;
  for (const QuadricMatrixRecord& row : *rows) {
    // Only the edge quadric is summarised, whatever quadricMode asks for.
    if (row.entity_type != "structure_edge") continue;
    const auto id = plot_db::parse_structure_id(row.entity_id);
    if (!id) continue;
    const auto type = type_map.find(*id);
    if (type == type_map.end()) continue;
    if (type_list && !plot_db::type_matches(type->second, *type_list)) continue;
    if (!row.eigenvalue_1 || !row.eigenvalue_2 || !row.eigenvalue_3) continue;
    const double e1 = *row.eigenvalue_1, e2 = *row.eigenvalue_2, e3 = *row.eigenvalue_3;
    // For example, (2, 1, 1) has sum 4 and gives the sample (0.5, 0.25, 0.25).
    const double s = (e1 + e2) + e3;
    if (std::abs(s) < 1e-10) continue;
    samples.push_back({{}, e1 / s, e2 / s, e3 / s});
  }
  if (samples.empty()) {
    // The default "whole" mode always sets a type list, so by default an empty result gets the
    // filters message.
    return answer(boxplot_failure(filters.any() || type_list
                                      ? "No eigenvalue data matches the current filters."
                                      : "No valid eigenvalue data found."));
  }

  const plots::BoxPlotStats stats = plots::eigen_boxplot_stats(samples);
  // The linear intersection uses only the first and third quartiles of each axis; min, median and
  // max go only into the per-axis summaries.
  const plots::RankQuartiles quartiles{{stats.e1.q1, stats.e2.q1, stats.e3.q1},
                                       {stats.e1.q3, stats.e2.q3, stats.e3.q3}};
  const auto polygon = plots::boxplot_intersection_linear(quartiles);

  ordered_json j = ordered_json::object();
  j["success"] = true;
  j["e1Boxplot"] = axis_json(stats.e1);
  j["e2Boxplot"] = axis_json(stats.e2);
  j["e3Boxplot"] = axis_json(stats.e3);
  // With no polygon, both vertex keys are written as null.
  if (polygon) {
    j["intersectionVertices"] = vertices_json(*polygon);
    ordered_json copies = ordered_json::array();
    for (const auto& copy : plots::sixfold_rotations(*polygon)) copies.push_back(vertices_json(copy));
    j["sixfoldVertices"] = std::move(copies);
  } else {
    j["intersectionVertices"] = nullptr;
    j["sixfoldVertices"] = nullptr;
  }
  j["numPoints"] = samples.size();
  j["error"] = nullptr;
  return answer(std::move(j));
}

}  // namespace selvane::desktop
