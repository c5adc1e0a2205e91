/*
 * Checks stored structure rows against what a rebuild from an SWC sample list yields, and recovers
 * a sample list from a whole tree's stored rows. summary_differs compares a structure's stored
 * vertex and edge counts, total length and quadric sums with a freshly built tree. samples_differ
 * matches each stored vertex row to the sample whose id text follows the structure's "<id>-"
 * prefix, then compares position, radius, type and parent, and the per-compartment counts of each
 * type. samples_of_whole_tree runs that mapping backwards. The checks return the first difference
 * as a sentence and nothing when all match; exact sample values are compared bit for bit, and sums
 * only within a relative tolerance.
 */
#include "desktop/database/stored_samples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "desktop/structures/tree_records.h"
#include "morphology/vertex_id.h"
#include "util/number_format.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// The SWC type of a compartment's own samples; none for any other structure type.
std::optional<std::int32_t> compartment_type(const std::optional<std::string>& type) {
  if (!type) return std::nullopt;
  // Short and long names share a type, so "basal" and "basal_dendrite" both give 3; types 1 to 4
  // index the size-5 arrays below, and index 0 stays unused.
  if (*type == "soma") return 1;
  if (*type == "axon") return 2;
  if (*type == "basal" || *type == "basal_dendrite") return 3;
  if (*type == "apical" || *type == "apical_dendrite") return 4;
  return std::nullopt;
}

// Stored values are the file's doubles: equal means the same bits.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

std::string sample_text(std::int32_t sample_id) {
  // This is the text that follows the structure prefix in a vertex row's id and parent id.
  return m::vertex_id_to_string(m::vertex_id_from_swc(sample_id));
}

// The sample id a row's id text names behind `prefix`; none for another text.
std::optional<std::int32_t> sample_id(std::string_view text, std::string_view prefix) {
  // A missing prefix, an unparsable rest or a value outside int32 range all give none, so a
  // malformed row id is reported rather than wrapped into another id.
  if (!text.starts_with(prefix)) return std::nullopt;
  const auto id = m::parse_vertex_id(text.substr(prefix.size()));
  if (!id) return std::nullopt;
  const auto value = static_cast<m::SignedVertexId>(*id);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Sums of many terms: their last bits follow the order in which the terms were added (a build that
// added them in another order stored other last bits), while a sample moved by a thousandth of a
// micrometre changes them by far more than a billionth.
bool near(double stored, double found, double size) {
  // For a size of 2000 the allowed difference is 2e-6; for any size below 1 it stays at an
  // absolute 1e-9.
  return std::abs(stored - found) <= 1e-9 * std::max(1.0, size);
}

}  // namespace

std::optional<std::string> summary_differs(const LostStructureSummary& lost, const m::Dendrite* tree) {
  const DendriticStructureRecord& s = *lost.structure;
  // An absent structure type names it as "the full structure" followed by its id.
  const std::string name = fmt::format("the {} structure {}", s.structure_type.value_or("full"), *s.id);
  // A null tree counts as zero vertices and edges, so a stored structure with zero counts matches
  // it and returns at the null check, before the length and quadric checks.
  const std::int64_t vertices = tree ? static_cast<std::int64_t>(tree->vertices.size()) : 0;
  if (vertices != s.num_vertices)
    return fmt::format("it gives {} {} vertices where {} are stored", name, vertices, s.num_vertices);
  const std::int64_t edges = tree ? static_cast<std::int64_t>(tree->edges.size()) : 0;
  if (edges != s.num_edges)
    return fmt::format("it gives {} {} edges where {} are stored", name, edges, s.num_edges);
  if (tree == nullptr) return std::nullopt;
  double length = 0;
  for (const m::Edge& e : tree->edges) length += edge_length(e);  // in edge order, as stored
  // The tolerance scales with the larger magnitude of the two lengths.
  if (!near(s.total_length, length, std::max(std::abs(length), std::abs(s.total_length)))) {
    return fmt::format("it gives {} a total length of {} where {} is stored", name,
                       util::format_number(length), util::format_number(s.total_length));
  }
  for (const QuadricMatrixRecord& stored : lost.quadrics) {
    // Only these three entity types are checked; rows of any other type are skipped.
    const m::Mat3* found = stored.entity_type == "structure_node"     ? &tree->node_quadric_sum
                           : stored.entity_type == "structure_edge"   ? &tree->complement_quadric_sum
                           : stored.entity_type == "structure_y_edge" ? &tree->direction_quadric_sum
                                                                      : nullptr;
    if (found == nullptr) continue;
    double size = 0;
    // The tolerance scales with the largest entry of either matrix, so with a largest entry of 1e4
    // every entry may differ by up to 1e-5.
    for (std::size_t k = 0; k < 9; ++k)
      size = std::max({size, std::abs(stored.matrix[k]), std::abs((*found)[k])});
    for (std::size_t k = 0; k < 9; ++k) {
      if (!near(stored.matrix[k], (*found)[k], size))
        return fmt::format("it gives {} another {} quadric than the stored one", name, stored.entity_type);
    }
  }
  return std::nullopt;
}

std::optional<std::string> samples_differ(const std::vector<m::SwcSample>& samples,
                                          const std::vector<StructureRowsLeft>& left) {
  // Each id's last sample, as the trees built from a file take it.
  std::unordered_map<std::string, std::size_t> by_text;
  std::unordered_set<std::int32_t> ids;
  std::array<std::size_t, 5> of_type{};
  by_text.reserve(samples.size());
  ids.reserve(samples.size());
  // A later sample with a repeated id overwrites the earlier index, but of_type still counts every
  // sample, repeats included.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    by_text[sample_text(samples[i].id)] = i;
    ids.insert(samples[i].id);
    if (samples[i].type >= 1 && samples[i].type <= 4) ++of_type[static_cast<std::size_t>(samples[i].type)];
  }

  std::array<bool, 5> stored_type{};
  for (const StructureRowsLeft& s : left) {
    const bool whole = is_whole_tree_type(s.type);
    const std::optional<std::int32_t> own_type = compartment_type(s.type);
    // The compartment type is marked before the empty-rows check, so a structure with no rows left
    // still covers its type in the final check.
    if (own_type) stored_type[static_cast<std::size_t>(*own_type)] = true;
    if (s.rows.empty()) continue;
    if (whole) {
      // The whole tree must have exactly one row per sample in the list.
      if (s.rows.size() != samples.size()) {
        return fmt::format("it has {} samples where the whole tree (structure {}) stores {}", samples.size(),
                           s.id, s.rows.size());
      }
    }
    const std::string prefix = std::to_string(s.id) + "-";
    // A compartment's rows end with the samples its own hang from, outside it: roots with children.
    std::unordered_set<std::string_view> parents;
    if (own_type) {
      for (const VertexRecord& row : s.rows) {
        if (row.parent_id) parents.insert(*row.parent_id);
      }
    }
    std::size_t own = 0;
    for (const VertexRecord& row : s.rows) {
      const std::string_view text(row.id);
      const auto found =
          text.starts_with(prefix) ? by_text.find(std::string(text.substr(prefix.size()))) : by_text.end();
      if (found == by_text.end()) return fmt::format("stored vertex {} is no sample of it", row.id);
      const m::SwcSample& sample = samples[found->second];
      if (!same(row.x, sample.x) || !same(row.y, sample.y) || !same(row.z, sample.z))
        return fmt::format("sample {} is not where it was stored", sample.id);
      if (row.radius && !same(*row.radius, sample.radius))
        return fmt::format("sample {} has another radius", sample.id);
      if (row.swc_type && *row.swc_type != sample.type)
        return fmt::format("sample {} has another type", sample.id);
      if (row.parent_id) {
        // A stored parent must equal the prefix plus the sample's parent text, so a root sample
        // (parent -1) whose row stores a parent differs.
        if (sample.parent == -1 || *row.parent_id != prefix + sample_text(sample.parent))
          return fmt::format("sample {} has another parent", sample.id);
      } else if (whole && sample.parent != -1 && ids.contains(sample.parent)) {
        return fmt::format("sample {} has another parent", sample.id);
      }
      if (!own_type) continue;
      if (sample.type == *own_type) {
        ++own;
      } else if (row.parent_id || !parents.contains(text)) {
        return fmt::format("sample {} has another type", sample.id);
      }
    }
    if (own_type) {
      const auto t = static_cast<std::size_t>(*own_type);
      // The rows of the compartment's own type must cover every sample of that type in the list.
      if (own != of_type[t]) {
        return fmt::format("it has {} samples of type {} where the {} structure {} stores {}", of_type[t], t,
                           *s.type, s.id, own);
      }
    }
  }
  // This catches types that have samples but no stored structure of that compartment type.
  for (std::size_t t = 1; t <= 4; ++t) {
    if (of_type[t] > 0 && !stored_type[t])
      return fmt::format("it has samples of type {}, which no stored structure holds", t);
  }
  return std::nullopt;
}

std::expected<std::vector<m::SwcSample>, std::string> samples_of_whole_tree(
    std::int64_t structure_id, const std::vector<VertexRecord>& rows) {
  const std::string prefix = std::to_string(structure_id) + "-";
  std::vector<m::SwcSample> samples;
  samples.reserve(rows.size());
  for (const VertexRecord& row : rows) {
    if (!row.swc_type || *row.swc_type < std::numeric_limits<std::int32_t>::min() ||
        *row.swc_type > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(fmt::format("stored vertex {} carries no sample type", row.id));
    }
    const std::optional<std::int32_t> id = sample_id(row.id, prefix);
    if (!id) return std::unexpected(fmt::format("stored vertex {} names no sample", row.id));
    // A row without a parent keeps -1, the root marker; a parent text that does not parse empties
    // the optional and fails below.
    std::optional<std::int32_t> parent = -1;
    if (row.parent_id) parent = sample_id(*row.parent_id, prefix);
    if (!parent)
      return std::unexpected(fmt::format("the parent of stored vertex {} names no sample", row.id));
    m::SwcSample& s = samples.emplace_back();
    s.id = *id;
    s.type = static_cast<std::int32_t>(*row.swc_type);
    s.x = row.x;
    s.y = row.y;
    s.z = row.z;
    // A row without a radius gives a sample radius of 0.
    s.radius = row.radius.value_or(0.0);
    s.parent = *parent;
  }
  return samples;
}

}  // namespace selvane::desktop
