#include "desktop/database_commands/recompute_quadrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "analysis/evolving_quadric.h"
#include "analysis/path_decomposition.h"
#include "analysis/segment_quadrics.h"
#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/lost_rows.h"
#include "desktop/database/maintenance_queries.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "desktop/json_values.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

void to_json(ordered_json& j, const PqProgress& r) {
  j = ordered_json::object();
  j["current"] = r.current;
  j["total"] = r.total;
  j["currentNeuron"] = r.current_neuron;
  j["phase"] = r.phase;
}

void to_json(ordered_json& j, const RecomputeEvolvingResult& r) {
  j = ordered_json::object();
  j["success"] = r.success;
  j["structuresProcessed"] = r.structures_processed;
  j["structuresWithData"] = r.structures_with_data;
  j["error"] = or_null(r.error);
  j["neuronsFound"] = r.neurons_found;
  j["totalStructures"] = r.total_structures;
  j["skippedExisting"] = r.skipped_existing;
}

std::string criterion_text(const std::optional<std::string>& criterion, double w_length,
                           double w_straightness, double w_centrality, double w_radius) {
  if (!criterion) return "";
  if (*criterion == "combined") {
    return fmt::format("combined_{:.2f}_{:.2f}_{:.2f}_{:.2f}", w_length, w_straightness, w_centrality,
                       w_radius);
  }
  return *criterion;
}

namespace {

// The mode of every row written here, which is also the mode that makes a structure count as stored.
constexpr const char* kDirection = kStoredEvolvingQuadricMode;

// The trace goes to standard output only, never to the log.
template <typename... Ts>
void trace(fmt::format_string<Ts...> format, Ts&&... args) {
  std::string line = "[recompute_pq] " + fmt::format(format, std::forward<Ts>(args)...) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

analysis::PathCriterion path_criterion(const std::string& name, double w_length, double w_straightness,
                                       double w_centrality, double w_radius) {
  if (name == "straightness") return analysis::PathCriterion::straightness();
  if (name == "centrality") return analysis::PathCriterion::centrality();
  if (name == "radius") return analysis::PathCriterion::radius();
  if (name == "combined")
    return analysis::PathCriterion::combined(w_length, w_straightness, w_centrality, w_radius);
  return analysis::PathCriterion::length();  // "length", the empty text and any other text
}

bool is_full_type(const std::optional<std::string>& type) { return type == "full" || type == "full_tree"; }

m::Vec3 position_of(const m::Vertex& v) { return {v.x(), v.y(), v.z()}; }

// A structure's tree rebuilt from its stored rows. Ids are the row positions plus one: unique, and
// the same on every run over the same rows. Edge rows whose ends are not both stored are dropped.
struct RowTree {
  std::vector<m::Vertex> vertices;  // path distances as stored (none where the row has none)
  std::vector<m::Edge> edges;
};

RowTree tree_from_rows(const std::vector<VertexRecord>& vertex_rows,
                       const std::vector<EdgeRecord>& edge_rows) {
  RowTree tree;
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(vertex_rows.size());
  for (std::size_t i = 0; i < vertex_rows.size(); ++i) index.emplace(vertex_rows[i].id, i);
  tree.vertices.reserve(vertex_rows.size());
  for (std::size_t i = 0; i < vertex_rows.size(); ++i) {
    const VertexRecord& row = vertex_rows[i];
    m::Vertex v;
    v.id = static_cast<m::VertexId>(i + 1);
    v.position = m::make_point(row.x, row.y, row.z);
    v.path_distance = row.path_distance;
    // The radius criterion of the path decomposition reads it.
    v.radius = row.radius;
    tree.vertices.push_back(std::move(v));
  }
  for (std::size_t i = 0; i < vertex_rows.size(); ++i) {
    const auto& parent_id = vertex_rows[i].parent_id;
    if (!parent_id) continue;
    auto parent = index.find(*parent_id);
    if (parent == index.end() || parent->second == i) continue;
    tree.vertices[i].parent = tree.vertices[parent->second].id;
    m::add_child(tree.vertices[parent->second], tree.vertices[i].id);
  }
  tree.edges.reserve(edge_rows.size());
  for (const EdgeRecord& row : edge_rows) {
    auto a = index.find(row.vertex1_id);
    auto b = index.find(row.vertex2_id);
    if (a == index.end() || b == index.end()) continue;
    const m::Vertex& v1 = tree.vertices[a->second];
    const m::Vertex& v2 = tree.vertices[b->second];
    tree.edges.push_back(analysis::segment_quadrics(v1.id, position_of(v1), v2.id, position_of(v2)));
  }
  return tree;
}

// Whether a structure's rows can be written from a source neuron (a structure without type as "full").
bool source_tree_type(const DendriticStructureRecord& s) {
  const std::string type = s.structure_type.value_or("full");
  return type == "full" || type == "soma" || type == "axon" || type == "basal" || type == "basal_dendrite" ||
         type == "apical" || type == "apical_dendrite";
}

// The tree of type `type` taken from the source; none for other types or absent compartments.
std::optional<m::Dendrite> source_tree(const LostRowsSource& source, const std::string& type) {
  if (type != "full") {
    auto compartment = lost_structure_tree(source, type);
    return compartment ? std::move(*compartment) : std::nullopt;
  }
  // The compartments meet at their attachment points, which each of them holds; a vertex or edge
  // met again is the same one and is stored once.
  const m::Neuron& neuron = *source.neuron;
  std::vector<m::Vertex> vertices;
  std::vector<m::Edge> edges;
  std::unordered_set<m::VertexId, m::VertexIdHash> seen;
  std::set<std::pair<std::string, std::string>> seen_edges;
  for (const auto* part : {&neuron.soma, &neuron.axon, &neuron.basal_dendrite, &neuron.apical_dendrite}) {
    if (!part->has_value()) continue;
    for (const m::Vertex& v : (*part)->vertices) {
      if (seen.insert(v.id).second) vertices.push_back(v);
    }
    for (const m::Edge& e : (*part)->edges) {
      if (seen_edges.emplace(m::vertex_id_to_string(e.vertex1), m::vertex_id_to_string(e.vertex2)).second) {
        edges.push_back(e);
      }
    }
  }
  if (vertices.empty()) return std::nullopt;
  return m::assemble_dendrite(std::move(vertices), std::move(edges));
}

class Recompute {
 public:
  Recompute(CommandContext& context, sql::Connection& connection,
            std::optional<analysis::PathCriterion> criterion, std::string criterion_text, bool force)
      : context_(context),
        connection_(connection),
        criterion_(criterion),
        criterion_text_(std::move(criterion_text)),
        force_(force) {}

  // The whole run; the error text of a failure that ends it.
  std::expected<RecomputeEvolvingResult, std::string> run() {
    // Statement journals stay in memory for the run, as the imports keep them: deleting a long series
    // or a group of rows that splits index pages outgrew 64 KiB.
    sql::MemoryJournalScope journals(connection_);

    auto neurons = list_neurons(connection_);
    if (!neurons) return std::unexpected("Failed to get neurons: " + neurons.error());
    result_.neurons_found = neurons->size();
    trace("Found {} neurons in database", neurons->size());

    for (const NeuronRecord& n : *neurons) {
      if (!n.id) continue;
      if (auto structures = list_structures(connection_, *n.id)) total_ += structures->size();
    }
    directory_ = database_directory(context_.state.database);

    for (const NeuronRecord& n : *neurons) {
      if (cancelled()) break;
      if (!n.id) continue;
      if (auto r = handle_neuron(n); !r) return std::unexpected(r.error());
    }

    // Derived rows recomputed from the stored trees are no change of the user's: they leave the
    // database's unsaved mark alone, so drawing a chart never blocks closing.
    const bool was_cancelled = cancelled();
    // Structures left without rows are named, and the run still counts as done.
    std::vector<std::string> errors;
    if (was_cancelled) errors.push_back("Operation cancelled");
    if (!not_rebuilt_.empty())
      errors.push_back(fmt::format("Left without rows: {}", fmt::join(not_rebuilt_, "; ")));
    trace(
        "Done: neurons={}, total_structures={}, skipped_existing={}, structures_processed={}, "
        "structures_with_data={}, cancelled={}",
        result_.neurons_found, result_.total_structures, result_.skipped_existing,
        result_.structures_processed, result_.structures_with_data, was_cancelled);
    result_.success = !was_cancelled;
    if (!errors.empty()) result_.error = fmt::format("{}", fmt::join(errors, "; "));
    return result_;
  }

 private:
  // The path series of one target structure decomposed in this run, waiting for the end of the
  // neuron: its compartments share one index range, so their rows replace the stored ones together.
  struct PendingPath {
    std::size_t index = 0;  // in its own decomposition
    std::vector<PathPersistentQuadricRecord> records;
  };
  struct TargetPaths {
    std::int64_t offset = 0;
    bool decomposed = false;
    std::vector<PendingPath> paths;
  };

  struct NeuronState {
    const NeuronRecord* neuron = nullptr;
    const std::vector<DendriticStructureRecord>* structures = nullptr;
    std::optional<std::int64_t> full_id;
    bool compartments_present = false;
    // The source file as read now, which may no longer be the neuron that was stored (moved into the
    // source once one is chosen).
    SourceFile file;
    // What rows lost are written again from, chosen at the neuron's first structure without rows: the
    // neuron and its samples (a whole tree's rows written again carry their SWC types, as an import
    // writes them), or why nothing is written.
    std::optional<LostRowsSource> source;
    bool paths_complete = true;
    std::map<std::int64_t, TargetPaths> targets;

    std::int64_t target_of(const DendriticStructureRecord& s) const { return full_id.value_or(*s.id); }
  };

  bool cancelled() const { return context_.cancellation.requested(); }

  void emit(const std::string& neuron, const char* phase) {
    PqProgress progress{current_, total_, neuron, phase};
    try {
      context_.events->emit("pq-progress", ordered_json(progress).dump());
    } catch (...) {
      // The page missing one progress event does not change the run.
    }
  }

  bool needs_paths(const NeuronState& state, const DendriticStructureRecord& s) const {
    return criterion_.has_value() && !(is_full_type(s.structure_type) && state.compartments_present);
  }

  std::expected<void, std::string> handle_neuron(const NeuronRecord& n) {
    auto structures = list_structures(connection_, *n.id);
    if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
    trace("Neuron {} (id={}): {} structures", n.name, *n.id, structures->size());

    NeuronState state;
    state.neuron = &n;
    state.structures = &*structures;
    for (const DendriticStructureRecord& s : *structures) {
      if (!state.full_id && s.id && is_full_type(s.structure_type)) state.full_id = *s.id;
      if (s.id && !is_full_type(s.structure_type)) state.compartments_present = true;
    }
    state.file = read_source_file(n, directory_);
    if (state.file.stored) {
      trace("  source_file: {}", *state.file.stored);
      if (state.file.path) {
        trace("  resolved to: {}", state.file.path->string());
        if (state.file.samples) {
          trace("  parsed neuron OK");
        } else {
          trace("  parse error: {}", state.file.read_error.value_or(""));
        }
      } else {
        trace("  resolve_source_path returned None");
      }
    }
    // The paths of a neuron's compartments share one index range under the target, so they are
    // only left alone when every compartment that can have paths has its own.
    if (criterion_ && force_) state.paths_complete = false;
    if (criterion_ && !force_) {
      for (const DendriticStructureRecord& s : *structures) {
        if (!s.id || !needs_paths(state, s)) continue;
        if (count_edges(connection_, *s.id).value_or(0) == 0) continue;
        auto own = count_path_persistent_quadrics(connection_, state.target_of(s), criterion_text_,
                                                  kDirection, s.structure_type);
        if (own.value_or(0) == 0) {
          state.paths_complete = false;
          break;
        }
      }
    }

    for (const DendriticStructureRecord& s : *structures) {
      // Stopped part-way, the neuron's stored paths stay as they are.
      if (cancelled()) return {};
      if (!s.id) continue;
      if (auto r = handle_structure(state, s); !r) return r;
    }
    for (auto& [target, paths] : state.targets) {
      if (auto r = save_paths(target, paths); !r) return r;
    }
    return {};
  }

  std::expected<void, std::string> handle_structure(NeuronState& state, const DendriticStructureRecord& s) {
    const std::int64_t id = *s.id;
    const std::int64_t target = state.target_of(s);
    TargetPaths& paths = state.targets[target];
    ++result_.total_structures;
    ++result_.structures_processed;

    // Forced, every structure is computed again. Its stored rows go only in the transaction that
    // writes their replacement: a structure whose rows cannot be read, or that gives nothing to
    // write, keeps them.
    const bool stored = !force_ && has_stored_evolving_quadric(connection_, id).value_or(false);
    // Paths are redone for all of a neuron's compartments or for none (see handle_neuron).
    const bool redo_paths = needs_paths(state, s) && !state.paths_complete;
    if (stored && !redo_paths) {
      trace("  Structure {} already has PQ data, skipping", id);
      ++result_.skipped_existing;
      ++current_;
      emit(state.neuron->name, "skipping");
      return {};
    }

    // A read that fails is no empty structure: the run ends with it, its rows untouched.
    auto vertex_read = get_vertices(connection_, id);
    if (!vertex_read) {
      return std::unexpected(
          fmt::format("Failed to get vertices of structure {}: {}", id, vertex_read.error()));
    }
    auto edge_read = get_edges(connection_, id);
    if (!edge_read)
      return std::unexpected(fmt::format("Failed to get edges of structure {}: {}", id, edge_read.error()));
    std::vector<VertexRecord> vertex_rows = std::move(*vertex_read);
    std::vector<EdgeRecord> edge_rows = std::move(*edge_read);
    trace("  Structure {} (type={}): {} vertices, {} edges, no existing PQ", id,
          s.structure_type.value_or("unknown"), vertex_rows.size(), edge_rows.size());
    if (vertex_rows.empty()) {
      std::optional<std::string> why;
      if (!source_tree_type(s)) {
        why = fmt::format("a structure of type {} is written again from no source", *s.structure_type);
      } else {
        if (!state.source) {
          auto chosen = choose_source(state);
          if (!chosen) return std::unexpected(chosen.error());
        }
        why = state.source->neuron ? reimport(state, s, vertex_rows, edge_rows) : state.source->refused;
      }
      // A structure stored without vertices has lost nothing.
      if (why && s.num_vertices > 0) {
        trace("  Structure {} ({}) left without rows: {}", id, s.structure_type.value_or("full"), *why);
        not_rebuilt_.push_back(structure_label(*state.neuron, s) + ": " + *why);
      }
    }

    ++current_;
    emit(state.neuron->name, "computing");
    if (vertex_rows.empty() || edge_rows.empty()) return {};
    RowTree rows = tree_from_rows(vertex_rows, edge_rows);
    if (rows.edges.empty()) return {};

    if (!stored) {
      if (auto r = store_structure_series(id, rows); !r) return r;
    }
    if (redo_paths) return decompose(state, s, target, paths, rows);
    return {};
  }

  // Chooses what the neuron's structures without rows are written again from (see lost_rows.h).
  std::expected<void, std::string> choose_source(NeuronState& state) {
    auto chosen = lost_rows_source(connection_, *state.structures, std::move(state.file));
    if (!chosen) return std::unexpected(chosen.error());
    state.source = std::move(*chosen);
    // The whole tree built to compare the file with the lost structures is not written: the
    // compartments joined are (see source_tree).
    state.source->whole.reset();
    const LostRowsSource& source = *state.source;
    if (source.file_refused)
      trace("  the source file no longer holds the stored neuron: {}", *source.file_refused);
    if (source.rows_refused)
      trace("  the whole tree's rows do not hold the neuron's samples: {}", *source.rows_refused);
    if (source.neuron && source.whole_tree_rows)
      trace("  rebuilding from the rows of whole tree {}", *source.whole_tree_rows);
    return {};
  }

  // Writes the structure's rows from the source; why it stays without rows when it does.
  std::optional<std::string> reimport(const NeuronState& state, const DendriticStructureRecord& s,
                                      std::vector<VertexRecord>& vertex_rows,
                                      std::vector<EdgeRecord>& edge_rows) {
    const std::string type = s.structure_type.value_or("full");
    auto tree = source_tree(*state.source, type);
    if (!tree) return fmt::format("the stored neuron has no {} samples", type);
    trace("  re-importing {} vertices for {} structure", tree->vertices.size(), type);
    const std::string prefix = std::to_string(*s.id) + "-";
    // Whole-tree rows carry their samples' types (compartment rows none), as the imports store them.
    std::unordered_map<m::VertexId, std::int64_t, m::VertexIdHash> types;
    if (type == "full") {
      types.reserve(state.source->samples.size());
      for (const m::SwcSample& sample : state.source->samples)
        types[m::vertex_id_from_swc(sample.id)] = sample.type;
    }
    std::unordered_set<m::VertexId, m::VertexIdHash> ids;
    for (const m::Vertex& v : tree->vertices) ids.insert(v.id);

    std::vector<VertexRecord> vertices;
    vertices.reserve(tree->vertices.size());
    for (const m::Vertex& v : tree->vertices) {
      VertexRecord r;
      r.id = prefix + m::vertex_id_to_string(v.id);
      r.structure_id = *s.id;
      r.x = v.x();
      r.y = v.y();
      r.z = v.z();
      r.radius = v.radius;
      if (v.parent && ids.contains(*v.parent)) r.parent_id = prefix + m::vertex_id_to_string(*v.parent);
      if (v.degree) r.degree = static_cast<std::int64_t>(*v.degree);
      r.is_branch_point = v.is_branch_point;
      r.path_distance = v.path_distance;
      if (const auto found = types.find(v.id); found != types.end()) r.swc_type = found->second;
      vertices.push_back(std::move(r));
    }
    auto written = insert_vertices(connection_, vertices);
    if (!written) return "writing its rows failed: " + written.error();
    vertex_rows = std::move(vertices);

    std::vector<EdgeRecord> edges;
    edges.reserve(tree->edges.size());
    for (const m::Edge& e : tree->edges) {
      EdgeRecord r;
      r.structure_id = *s.id;
      r.vertex1_id = prefix + m::vertex_id_to_string(e.vertex1);
      r.vertex2_id = prefix + m::vertex_id_to_string(e.vertex2);
      const double dx = e.position2[0] - e.position1[0], dy = e.position2[1] - e.position1[1],
                   dz = e.position2[2] - e.position1[2];
      r.length = std::sqrt(dx * dx + dy * dy + dz * dz);
      edges.push_back(std::move(r));
    }
    if (insert_edges(connection_, edges)) edge_rows = std::move(edges);
    return std::nullopt;
  }

  std::expected<void, std::string> store_structure_series(std::int64_t id, const RowTree& rows) {
    const m::Dendrite tree = m::assemble_dendrite(rows.vertices, rows.edges);
    auto series = analysis::evolving_quadric(tree);
    if (!series) return std::unexpected("Failed to compute persistent quadric: " + series.error().display());
    const std::size_t steps =
        std::min({series->time_steps.size(), series->matrices.size(), series->eigenvalues.size()});
    if (steps == 0) {
      trace("  WARNING: No PQ entries to save for structure {}", id);
      return {};
    }
    std::vector<PersistentQuadricRecord> records;
    records.reserve(steps);
    for (std::size_t i = 0; i < steps; ++i) {
      PersistentQuadricRecord r =
          new_persistent_quadric_direction(id, series->time_steps[i], series->matrices[i]);
      r.eigenvalue_1 = series->eigenvalues[i][0];
      r.eigenvalue_2 = series->eigenvalues[i][1];
      r.eigenvalue_3 = series->eigenvalues[i][2];
      records.push_back(std::move(r));
    }
    auto save_failed = [&](const std::string& error) {
      return std::unexpected(fmt::format("Failed to save structure PQ for structure {}: {}", id, error));
    };
    auto transaction = sql::Transaction::begin(connection_);
    if (!transaction) return save_failed(transaction.error());
    if (force_) {
      if (auto r = delete_persistent_quadrics(connection_, id, kDirection); !r) {
        return std::unexpected("Failed to delete structure PQ: " + r.error());
      }
    }
    // Written in this transaction itself: a savepoint of their own would keep a journal of every page
    // the series changes for each statement that writes it.
    if (auto r = series_writer_.write(records); !r) return save_failed(r.error());
    if (auto r = transaction->commit(); !r) return save_failed(r.error());
    trace("  Saved {} PQ entries for structure {}", records.size(), id);
    ++result_.structures_with_data;
    return {};
  }

  std::expected<void, std::string> decompose(NeuronState& state, const DendriticStructureRecord& s,
                                             std::int64_t target, TargetPaths& paths, const RowTree& rows) {
    emit(state.neuron->name, "decomposing paths");
    const auto decomposition = analysis::decompose_paths(rows.vertices, rows.edges, *criterion_);
    const auto& list = decomposition.paths;

    // Depth = parent links up to the root path; a malformed parent chain stops after as many links
    // as there are paths.
    std::vector<std::int64_t> depths(list.size(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::optional<std::uint64_t> parent = list[i].parent_path_index;
      std::int64_t depth = 0;
      while (parent && *parent < list.size() && depth <= static_cast<std::int64_t>(list.size())) {
        ++depth;
        parent = list[*parent].parent_path_index;
      }
      depths[i] = depth;
    }

    const std::string type_text = s.structure_type ? fmt::format("Some(\"{}\")", *s.structure_type) : "None";
    trace("  Decomposed {} ({}): {} paths, storing under full structure {}", *s.id, type_text, list.size(),
          target);

    for (std::size_t i = 0; i < list.size(); ++i) {
      auto series = analysis::evolving_quadric_by_path(rows.vertices, rows.edges, list[i].vertex_ids);
      if (!series)
        return std::unexpected("Failed to compute path persistent quadric: " + series.error().display());
      const std::size_t steps =
          std::min({series->time_steps.size(), series->matrices.size(), series->eigenvalues.size()});
      std::vector<PathPersistentQuadricRecord> records;
      records.reserve(steps);
      for (std::size_t k = 0; k < steps; ++k) {
        PathPersistentQuadricRecord r;
        r.structure_id = target;
        r.path_index = paths.offset + static_cast<std::int64_t>(i);
        r.path_depth = depths[i];
        if (list[i].parent_path_index) {
          r.parent_path_index = paths.offset + static_cast<std::int64_t>(*list[i].parent_path_index);
        }
        r.criterion = criterion_text_;
        r.quadric_mode = kDirection;
        r.time_step = series->time_steps[k];
        r.matrix = series->matrices[k];
        r.eigenvalue_1 = series->eigenvalues[k][0];
        r.eigenvalue_2 = series->eigenvalues[k][1];
        r.eigenvalue_3 = series->eigenvalues[k][2];
        r.source_compartment = s.structure_type;
        records.push_back(std::move(r));
      }
      if (records.empty()) continue;
      paths.paths.push_back(PendingPath{i, std::move(records)});
    }
    paths.decomposed = true;
    paths.offset += static_cast<std::int64_t>(list.size());
    return {};
  }

  // One transaction per target: the stored paths of the target's criterion are replaced by those of
  // this run as a whole. A run stopped midway (or killed) leaves them whole, old or new, never a part
  // that a later run without force would take as done.
  std::expected<void, std::string> save_paths(std::int64_t target, TargetPaths& paths) {
    if (!paths.decomposed) return {};
    auto transaction = sql::Transaction::begin(connection_);
    if (!transaction) return std::unexpected("Failed to save path PQ: " + transaction.error());
    if (auto r = delete_path_persistent_quadrics(connection_, target, criterion_text_); !r) {
      return std::unexpected("Failed to delete path PQ: " + r.error());
    }
    for (const PendingPath& path : paths.paths) {
      auto written = series_writer_.write(path.records);
      if (written) continue;
      trace("  WARNING: failed to save path PQ for path {}: {}", path.index, written.error());
      // The path goes without its rows and the others are stored. The target's rows of this criterion
      // were deleted above, so the rows of its index are its own. A transaction SQLite ended itself
      // (a full disk) leaves nothing to take back: the run stops with the stored paths as they were.
      if (connection_.is_autocommit()) return std::unexpected("Failed to save path PQ: " + written.error());
      if (auto r = delete_path_rows(target, path.records.front().path_index); !r) {
        return std::unexpected("Failed to save path PQ: " + r.error());
      }
    }
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected("Failed to save path PQ: " + committed.error());
    }
    paths.paths.clear();
    return {};
  }

  // Removes the rows one path of `target` wrote in this run's transaction.
  sql::Result<void> delete_path_rows(std::int64_t target, std::int64_t path_index) {
    auto st = connection_.prepare(
        "DELETE FROM path_persistent_quadrics WHERE structure_id = ?1 AND criterion = ?2 AND "
        "quadric_mode = ?3 AND path_index = ?4");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind_all(target, criterion_text_, kDirection, path_index); !r) return r;
    return st->execute();
  }

  CommandContext& context_;
  sql::Connection& connection_;
  QuadricSeriesWriter series_writer_{connection_};
  std::optional<analysis::PathCriterion> criterion_;
  std::string criterion_text_;
  bool force_;
  std::optional<fs::path> directory_;
  RecomputeEvolvingResult result_;
  std::vector<std::string> not_rebuilt_;  // one entry per structure left without rows
  std::uint64_t total_ = 0;
  std::uint64_t current_ = 0;
};

}  // namespace

CommandResult recompute_evolving_quadrics(CommandContext& context, const Args& args) {
  const std::optional<std::string> criterion = args.opt_text("criterion");
  const double w_length = args.opt_number("wLength").value_or(0.25);
  const double w_straightness = args.opt_number("wStraightness").value_or(0.25);
  const double w_centrality = args.opt_number("wCentrality").value_or(0.25);
  const double w_radius = args.opt_number("wRadius").value_or(0.25);
  const bool force = args.opt_boolean("force").value_or(false);
  // quadricMode is accepted for the page's sake; every row written here is of mode "direction".

  std::optional<analysis::PathCriterion> parsed;
  if (criterion) parsed = path_criterion(*criterion, w_length, w_straightness, w_centrality, w_radius);
  std::string text = criterion_text(criterion, w_length, w_straightness, w_centrality, w_radius);

  auto lock = get_open_connection(context.state.database);
  if (!lock) return std::unexpected(lock.error());

  Recompute run(context, lock->connection(), parsed, std::move(text), force);
  auto result = run.run();
  if (!result) return std::unexpected(result.error());
  return CommandResult::value_type(ordered_json(*result));
}

}  // namespace selvane::desktop
