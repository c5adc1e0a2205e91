#include "desktop/population/population_loader.h"

#include <algorithm>

#include <fmt/format.h>

#include "desktop/analysis/resolution.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/records.h"
#include "desktop/database/tree_queries.h"
#include "morphology/tree.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// The short names the labels use; any other type text stands for itself.
std::string display_name(const std::string& type) {
  if (type == "soma") return "Soma";
  if (type == "axon") return "Axon";
  if (type == "basal_dendrite") return "Basal";
  if (type == "apical_dendrite") return "Apical";
  return type;
}

std::expected<void, std::string> append_rows(sql::Connection& connection, std::int64_t structure_id,
                                             std::vector<VertexRecord>& vertices, std::vector<EdgeRecord>& edges) {
  auto vertex_rows = get_vertices(connection, structure_id);
  if (!vertex_rows) return std::unexpected(err_get_vertices(vertex_rows.error()));
  auto edge_rows = get_edges(connection, structure_id);
  if (!edge_rows) return std::unexpected(err_get_edges(edge_rows.error()));
  vertices.insert(vertices.end(), std::make_move_iterator(vertex_rows->begin()),
                  std::make_move_iterator(vertex_rows->end()));
  edges.insert(edges.end(), std::make_move_iterator(edge_rows->begin()), std::make_move_iterator(edge_rows->end()));
  return {};
}

// Builds one tree from stored rows and measures it around its first root.
std::expected<analysis::MorphologyFeatures, std::string> measure(const std::vector<VertexRecord>& vertices,
                                                                 const std::vector<EdgeRecord>& edges) {
  const m::Dendrite tree = build_dendrite_from_rows(vertices, edges);
  auto features = analysis::extract_feature_vector(tree, analysis_centre(tree));
  if (!features) return std::unexpected(features.error().display());
  return *features;
}

std::expected<analysis::MorphologyFeatures, std::string> measure_structure(sql::Connection& connection,
                                                                           std::int64_t structure_id) {
  std::vector<VertexRecord> vertices;
  std::vector<EdgeRecord> edges;
  if (auto read = append_rows(connection, structure_id, vertices, edges); !read) return std::unexpected(read.error());
  return measure(vertices, edges);
}

}  // namespace

std::expected<void, std::string> check_compartment_selection(const std::optional<std::string>& mode,
                                                             const std::optional<std::vector<std::string>>& types) {
  if (mode.value_or("whole") == "whole") return {};
  if (types && !types->empty()) return {};
  return std::unexpected("No compartment types selected");
}

std::expected<std::vector<FeatureRow>, std::string> load_population_features(
    sql::Connection& connection, std::int64_t neuron_id, const std::string& neuron_name, const std::string& mode,
    const std::vector<std::string>& types, std::vector<std::string>& warnings) {
  auto structures = list_structures(connection, neuron_id);
  if (!structures) {
    return std::unexpected(fmt::format("Failed to get structures for neuron {}: {}", neuron_id, structures.error()));
  }
  std::vector<FeatureRow> rows;

  if (mode == "merged") {
    std::vector<const DendriticStructureRecord*> matching;
    for (const DendriticStructureRecord& s : *structures) {
      if (s.structure_type && std::find(types.begin(), types.end(), *s.structure_type) != types.end()) {
        matching.push_back(&s);
      }
    }
    if (matching.empty()) {
      warnings.push_back(fmt::format("{}: no matching structures found", neuron_name));
      return rows;
    }
    std::vector<VertexRecord> vertices;
    std::vector<EdgeRecord> edges;
    std::vector<std::string> names;
    for (const DendriticStructureRecord* s : matching) {
      if (!s->id) {
        warnings.push_back(fmt::format("{}: {} structure has no id", neuron_name, *s->structure_type));
        continue;
      }
      if (auto read = append_rows(connection, *s->id, vertices, edges); !read) return std::unexpected(read.error());
      names.push_back(display_name(*s->structure_type));
    }
    auto features = measure(vertices, edges);
    if (!features) return std::unexpected(features.error());
    std::sort(names.begin(), names.end());  // byte order
    names.erase(std::unique(names.begin(), names.end()), names.end());
    rows.push_back({*features, fmt::format("{} ({})", neuron_name, fmt::join(names, "+"))});
    return rows;
  }

  if (mode == "per_compartment") {
    for (const std::string& type : types) {
      auto found = std::find_if(structures->begin(), structures->end(),
                                [&](const DendriticStructureRecord& s) { return s.structure_type == type; });
      if (found == structures->end()) {
        warnings.push_back(fmt::format("{}: no {} structure found", neuron_name, type));
        continue;
      }
      if (!found->id) {
        warnings.push_back(fmt::format("{}: {} structure has no id", neuron_name, type));
        continue;
      }
      auto features = measure_structure(connection, *found->id);
      if (!features) return std::unexpected(features.error());
      rows.push_back({*features, fmt::format("{} ({})", neuron_name, display_name(type))});
    }
    return rows;
  }

  // Whole mode: the neuron's first structure (oldest, then lowest id), whatever its type.
  if (structures->empty()) {
    warnings.push_back(fmt::format("{}: no structures found", neuron_name));
    return rows;
  }
  const DendriticStructureRecord& first = structures->front();
  if (!first.id) {
    warnings.push_back(fmt::format("{}: first structure has no id", neuron_name));
    return rows;
  }
  auto features = measure_structure(connection, *first.id);
  if (!features) return std::unexpected(features.error());
  rows.push_back({*features, neuron_name});
  return rows;
}

std::expected<void, std::string> load_population(sql::Connection& connection,
                                                 const std::vector<std::int64_t>& neuron_ids,
                                                 const std::optional<std::string>& mode,
                                                 const std::optional<std::vector<std::string>>& types,
                                                 PopulationRows& rows, std::vector<std::string>& warnings) {
  const std::string mode_text = mode.value_or("whole");
  const std::vector<std::string> type_list = types.value_or(std::vector<std::string>{});
  for (std::int64_t id : neuron_ids) {
    auto neuron = get_neuron(connection, id);
    if (!neuron) return std::unexpected(fmt::format("Failed to get neuron {}: {}", id, neuron.error()));
    if (!*neuron) return std::unexpected(fmt::format("Neuron {} not found", id));
    auto loaded = load_population_features(connection, id, (*neuron)->name, mode_text, type_list, warnings);
    if (!loaded) return std::unexpected(loaded.error());
    for (FeatureRow& row : *loaded) {
      rows.features.push_back(row.features);
      rows.labels.push_back(std::move(row.label));
      rows.neuron_ids.push_back(id);
    }
  }
  return {};
}

}  // namespace selvane::desktop
