#include "desktop/analysis/resolution.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "analysis/segment_quadrics.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/lost_rows.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/tree_queries.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"
#include "morphology/text_scan.h"
#include "util/ascii.h"
#include "util/log.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

constexpr std::string_view kLogTarget = "selvane::analysis";
constexpr std::string_view kMergedPrefix = "merged:";

// What a compartment name selects: the stored structure type, and the compartment of a file's
// neuron (none: a merge list skips the name). Names are compared after lower-casing; the only
// characters outside ASCII whose lower case is ASCII do not occur in the names, so ASCII folding
// gives the same answers as full Unicode folding.
struct CompartmentChoice {
  const char* structure_type;
  std::optional<m::Dendrite> m::Neuron::*member;
};

CompartmentChoice choose_compartment(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  if (lower == "soma") return {"soma", &m::Neuron::soma};
  if (lower == "axon") return {"axon", &m::Neuron::axon};
  if (lower == "basal" || lower == "basal_dendrite" || lower == "basal dendrite") {
    return {"basal_dendrite", &m::Neuron::basal_dendrite};
  }
  if (lower == "apical" || lower == "apical_dendrite" || lower == "apical dendrite") {
    return {"apical_dendrite", &m::Neuron::apical_dendrite};
  }
  return {"full_tree", nullptr};
}

// The stored structure type that one compartment name selects: every name a file's compartment
// takes (as a file reads it), and the stored types themselves. Any other name is refused with the
// words a file uses for it.
std::expected<std::string, std::string> stored_compartment_type(const std::string& name) {
  if (const m::Compartment* c = m::compartment_by_name(name)) {
    if (c->member == &m::Neuron::soma) return "soma";
    if (c->member == &m::Neuron::axon) return "axon";
    if (c->member == &m::Neuron::basal_dendrite) return "basal_dendrite";
    return "apical_dendrite";
  }
  const std::string lower = util::ascii_lower(name);
  if (lower == "basal_dendrite" || lower == "apical_dendrite") return lower;
  return std::unexpected(m::unknown_compartment_text(name));
}

// A signed 64-bit decimal with an optional leading "+" or "-"; nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The decimal reading of parse_vertex_id, none for any other text.
std::optional<m::VertexId> decimal_vertex_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros do not change the value, so they do not count against the 39 digits.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return m::parse_vertex_id(text);
}

// ---- rebuild from rows --------------------------------------------------------------------------

enum class ParentRule { AnyText, KnownOrDecimal };

// The centre about which a whole tree read from its file takes its node quadrics: the mean of its
// roots (in vertex order, so the stored rows, which keep that order, give the same bits), or its first
// vertex when it has no root. `n` vertices; `has_parent(i)` and `position(i)` describe vertex i.
template <typename HasParent, typename Position>
m::Vec3 roots_mean(std::size_t n, HasParent has_parent, Position position) {
  m::Vec3 centre{0, 0, 0};
  if (n == 0) return centre;
  std::size_t roots = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (has_parent(i)) continue;
    const m::Vec3 p = position(i);
    centre[0] += p[0];
    centre[1] += p[1];
    centre[2] += p[2];
    ++roots;
  }
  if (roots == 0) return position(0);
  for (double& c : centre) c /= static_cast<double>(roots);
  return centre;
}

m::Vec3 roots_centre(const std::vector<VertexRecord>& rows) {
  return roots_mean(
      rows.size(), [&](std::size_t i) { return rows[i].parent_id.has_value(); },
      [&](std::size_t i) { return m::Vec3{rows[i].x, rows[i].y, rows[i].z}; });
}

// The node quadric of every vertex about `centre`, or, without one, about the mean of the vertices
// without a parent, as a whole tree read from its file has them.
void give_node_quadrics(std::vector<m::Vertex>& vertices, const std::optional<m::Vec3>& centre) {
  const m::Vec3 about = centre.value_or(roots_mean(
      vertices.size(), [&](std::size_t i) { return vertices[i].parent.has_value(); },
      [&](std::size_t i) { return m::Vec3{vertices[i].x(), vertices[i].y(), vertices[i].z()}; }));
  for (m::Vertex& v : vertices) v.node_quadric = m::node_quadric({v.x(), v.y(), v.z()}, about);
}

// `centre`: that of the node quadrics; none takes the tree's own (give_node_quadrics).
m::Dendrite build_from_rows(const std::vector<VertexRecord>& rows, const std::vector<EdgeRecord>& edge_rows,
                            ParentRule rule, const std::optional<m::Vec3>& centre = std::nullopt) {
  std::unordered_map<std::string_view, std::size_t> index_by_text;  // the last row of each id text
  index_by_text.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index_by_text[rows[i].id] = i;

  std::vector<m::Vertex> vertices;
  vertices.reserve(rows.size());
  for (const VertexRecord& row : rows) {
    m::Vertex v;
    v.id = parse_vertex_id(row.id);
    v.position = m::make_point(row.x, row.y, row.z);
    // The radius the vertex was stored with (none for a compartment's vertices, as in their file).
    v.radius = row.radius;
    if (row.parent_id) {
      const std::string& text = *row.parent_id;
      if (rule == ParentRule::AnyText || index_by_text.contains(text)) {
        v.parent = parse_vertex_id(text);
      } else {
        v.parent = decimal_vertex_id(text);
      }
    }
    if (v.parent) {
      v.degree = 1;
      v.is_branch_point = false;
    }
    vertices.push_back(std::move(v));
  }
  give_node_quadrics(vertices, centre);

  std::vector<m::Edge> edges;
  edges.reserve(edge_rows.size());
  for (const EdgeRecord& row : edge_rows) {
    const auto a = index_by_text.find(row.vertex1_id);
    const auto b = index_by_text.find(row.vertex2_id);
    if (a == index_by_text.end() || b == index_by_text.end()) continue;
    const m::Vertex& v1 = vertices[a->second];
    const m::Vertex& v2 = vertices[b->second];
    edges.push_back(analysis::segment_quadrics(v1.id, {v1.x(), v1.y(), v1.z()}, v2.id, {v2.x(), v2.y(), v2.z()}));
  }

  // When several vertices share an id, the last of them receives the children.
  std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash> index_by_id;
  index_by_id.reserve(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) index_by_id[vertices[i].id] = i;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    if (!vertices[i].parent) continue;
    const auto parent = index_by_id.find(*vertices[i].parent);
    if (parent != index_by_id.end()) m::add_child(vertices[parent->second], vertices[i].id);
  }
  return m::assemble_dendrite(std::move(vertices), std::move(edges));
}

// ---- stored structures as their file gives them ----------------------------------------------------

const DendriticStructureRecord* first_of_type(const std::vector<DendriticStructureRecord>& structures,
                                              std::string_view type) {
  for (const DendriticStructureRecord& s : structures) {
    if (s.structure_type && *s.structure_type == type && s.id) return &s;
  }
  return nullptr;
}

// The node quadric sum of a structure as stored with it; none when it has no readable row.
std::optional<m::Mat3> stored_node_sum(sql::Connection& connection, std::int64_t structure_id) {
  auto sums = get_structure_quadrics(connection, structure_id);
  if (!sums) return std::nullopt;
  std::optional<m::Mat3> found;
  for (const QuadricMatrixRecord& q : *sums) {
    if (q.entity_type == "structure_node") found = q.matrix;
  }
  return found;
}

// The sum over the rows, in row order, of each node quadric about `centre` weighted by the row's path
// distance: a compartment's node quadric sum as its tree adds it up.
m::Mat3 node_sum_about(const std::vector<VertexRecord>& rows, std::size_t count, const m::Vec3& centre) {
  m::Mat3 sum{};
  for (std::size_t i = 0; i < count; ++i) {
    const VertexRecord& row = rows[i];
    const auto q = m::node_quadric({row.x, row.y, row.z}, centre);
    if (!q) continue;
    const double d = row.path_distance.value_or(0);
    for (int k = 0; k < 9; ++k) sum[static_cast<std::size_t>(k)] += d * (*q)[static_cast<std::size_t>(k)];
  }
  return sum;
}

m::Vec3 mean_of_first(const std::vector<VertexRecord>& rows, std::size_t count) {
  m::Vec3 sum{0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    sum[0] += rows[i].x;
    sum[1] += rows[i].y;
    sum[2] += rows[i].z;
  }
  const double n = static_cast<double>(count);
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// The bits of a stored position, so that the same stored coordinates are one key.
using PositionBits = std::array<std::uint64_t, 3>;

PositionBits position_bits(const VertexRecord& row) {
  PositionBits bits;
  const double xyz[3] = {row.x, row.y, row.z};
  std::memcpy(bits.data(), xyz, sizeof xyz);
  return bits;
}

// The row of each row's parent among `rows` (the last row of the parent's id text), none for a root.
std::vector<std::optional<std::size_t>> parent_rows(const std::vector<VertexRecord>& rows) {
  std::unordered_map<std::string_view, std::size_t> index_by_text;
  index_by_text.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index_by_text[rows[i].id] = i;
  std::vector<std::optional<std::size_t>> parents(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].parent_id) continue;
    const auto found = index_by_text.find(*rows[i].parent_id);
    if (found != index_by_text.end()) parents[i] = found->second;
  }
  return parents;
}

// The rows of a neuron's whole tree (its first structure of type "full_tree", else "full"); none when
// it has none or they cannot be read.
std::optional<std::vector<VertexRecord>> whole_tree_rows(
    sql::Connection& connection, const std::vector<DendriticStructureRecord>& structures) {
  const DendriticStructureRecord* whole = first_of_type(structures, "full_tree");
  if (whole == nullptr) whole = first_of_type(structures, "full");
  if (whole == nullptr) return std::nullopt;
  auto rows = get_vertices(connection, *whole->id);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(*rows);
}

// The SWC type of each sample of a neuron's whole tree, in file order, and whether they were read
// from its file.
struct SampleTypes {
  std::vector<std::int64_t> types;
  bool from_file = false;
};

// The samples' types as stored with the whole tree's rows (by the imports of this build), or, for rows
// stored without them (by earlier builds), as the neuron's source file gives them when that file still
// holds exactly these samples (their positions and parent links). None otherwise: the types are then
// unknown, and nothing is guessed from them. Types read from a file may still not be those the neuron
// was stored with (a file retyped since): see place_by_types.
std::optional<SampleTypes> whole_tree_types(sql::Connection& connection, std::int64_t neuron_id,
                                            const std::vector<VertexRecord>& rows) {
  SampleTypes found;
  std::vector<std::int64_t>& types = found.types;
  types.reserve(rows.size());
  for (const VertexRecord& row : rows) {
    if (!row.swc_type) break;
    types.push_back(*row.swc_type);
  }
  if (types.size() == rows.size()) return found;

  auto neuron = get_neuron(connection, neuron_id);
  if (!neuron || !*neuron || !(*neuron)->source_file) return std::nullopt;
  std::optional<std::filesystem::path> directory;
  if (const std::string file = connection.file_name(); !file.empty())
    directory = std::filesystem::path(file).parent_path();
  const std::optional<std::filesystem::path> source = resolve_source_path(*(*neuron)->source_file, directory);
  if (!source) return std::nullopt;
  auto samples = m::parse_swc_file(*source);
  if (!samples || samples->size() != rows.size()) return std::nullopt;
  std::unordered_map<std::int32_t, std::size_t> by_id;  // the last sample of each id
  by_id.reserve(samples->size());
  for (std::size_t i = 0; i < samples->size(); ++i) by_id[(*samples)[i].id] = i;
  const std::vector<std::optional<std::size_t>> up = parent_rows(rows);
  types.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const m::SwcSample& s = (*samples)[i];
    VertexRecord at_sample;
    at_sample.x = s.x;
    at_sample.y = s.y;
    at_sample.z = s.z;
    if (position_bits(at_sample) != position_bits(rows[i])) return std::nullopt;
    std::optional<std::size_t> parent;
    if (s.parent != -1) {
      const auto found = by_id.find(s.parent);
      if (found == by_id.end()) return std::nullopt;
      parent = found->second;
    }
    if (parent != up[i]) return std::nullopt;
    types.push_back(s.type);
  }
  found.from_file = true;
  return found;
}

// The key under which a vertex of a structure stands for its sample in every structure of the neuron:
// the digits that follow "S-" in an id text "S-<digits>" of structure S (the imports of SWC files and
// the folder load write the sample's id there, `prefix` being "S-"); none for another text. Random
// ids behind the prefix (the Data Loader's, as copies by earlier merges of databases wrote them) name
// no sample.
std::optional<std::string_view> sample_key(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  const std::string_view key = text.substr(prefix.size());
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return key;
}

// A sample as a structure's rows show it: its position, and its parent's position when it has a
// parent there (the first number says whether it has).
using SampleShape = std::array<std::uint64_t, 7>;

struct SampleShapeHash {
  std::size_t operator()(const SampleShape& s) const {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint64_t x : s) h = (h ^ x) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

SampleShape sample_shape(const std::vector<VertexRecord>& rows, std::size_t i,
                         const std::optional<std::size_t>& parent) {
  SampleShape shape{};
  const PositionBits own = position_bits(rows[i]);
  std::copy(own.begin(), own.end(), shape.begin() + 1);
  if (parent) {
    shape[0] = 1;
    const PositionBits up = position_bits(rows[*parent]);
    std::copy(up.begin(), up.end(), shape.begin() + 4);
  }
  return shape;
}

// The samples of a neuron's file as its whole tree stores them: one row per sample, in file order.
struct FileSamples {
  std::vector<std::optional<std::size_t>> parent;  // the sample's parent sample
  // The samples of each shape, ascending.
  std::unordered_map<SampleShape, std::vector<std::size_t>, SampleShapeHash> by_shape;
};

FileSamples file_samples(const std::vector<VertexRecord>& rows) {
  FileSamples samples;
  samples.parent = parent_rows(rows);
  samples.by_shape.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    samples.by_shape[sample_shape(rows, i, samples.parent[i])].push_back(i);
  }
  return samples;
}

// Rows of one structure: each row's parent row (none for a root or a parent outside the rows) and
// its children rows, ascending.
struct RowLinks {
  std::vector<std::optional<std::size_t>> parent;
  std::vector<std::vector<std::size_t>> children;
};

RowLinks row_links(const std::vector<VertexRecord>& rows) {
  RowLinks links{parent_rows(rows), std::vector<std::vector<std::size_t>>(rows.size())};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (links.parent[i]) links.children[*links.parent[i]].push_back(i);
  }
  return links;
}

// Which sample of the file each row of a compartment's structure stands for, when its first `own`
// rows are the compartment's own samples and the rest the samples it hangs from; none when no such
// placing exists. The own rows are the file's samples of one type, in file order: each is sought
// among the file's samples at its position whose parent is at its parent's position, later than the
// row before it, not own to another compartment (`claimed`), and with the parent that the rows give
// it. Samples at one point that hang from one point cannot be told apart by the first rows, so a
// choice that a later row contradicts is taken back (within a bound on the steps).
std::optional<std::vector<std::size_t>> place_rows(const FileSamples& file,
                                                   const std::vector<VertexRecord>& rows,
                                                   const RowLinks& links, std::size_t own,
                                                   const std::vector<bool>& claimed) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t n = rows.size();
  std::vector<const std::vector<std::size_t>*> candidates(own, nullptr);
  for (std::size_t i = 0; i < own; ++i) {
    const auto found = file.by_shape.find(sample_shape(rows, i, links.parent[i]));
    if (found == file.by_shape.end()) return std::nullopt;
    candidates[i] = &found->second;
  }
  std::vector<std::size_t> result(n, kNone);
  const auto fits = [&](std::size_t i, std::size_t sample) {
    if (claimed[sample]) return false;
    const std::optional<std::size_t>& up = file.parent[sample];
    if (const std::optional<std::size_t>& p = links.parent[i]) {
      if (*p < own) {
        if (*p < i && up != result[*p]) return false;
      } else {
        // Children of one hanging row hang from one sample.
        if (!up) return false;
        const std::size_t first = links.children[*p].front();
        if (first < i && file.parent[result[first]] != up) return false;
      }
    }
    for (const std::size_t child : links.children[i]) {
      if (child >= i) break;
      if (file.parent[result[child]] != sample) return false;
    }
    return true;
  };
  std::vector<std::size_t> pick(own, kNone);  // the position in its candidates of each row's sample
  std::size_t steps = 0;
  const std::size_t max_steps = 64 * own + 4096;
  for (std::size_t i = 0; i < own;) {
    if (++steps > max_steps) return std::nullopt;
    const std::vector<std::size_t>& list = *candidates[i];
    const std::size_t after = i == 0 ? 0 : result[i - 1] + 1;
    std::size_t at = pick[i] + 1;
    if (pick[i] == kNone) {
      at = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), after) - list.begin());
    }
    while (at < list.size() && !fits(i, list[at])) ++at;
    if (at < list.size()) {
      pick[i] = at;
      result[i] = list[at];
      ++i;
      continue;
    }
    pick[i] = kNone;
    result[i] = kNone;
    if (i == 0) return std::nullopt;
    --i;
  }
  // Each hanging row is the sample its children hang from in the file.
  for (std::size_t h = own; h < n; ++h) {
    if (links.parent[h] || links.children[h].empty()) return std::nullopt;
    const std::optional<std::size_t>& up = file.parent[result[links.children[h].front()]];
    if (!up) return std::nullopt;
    result[h] = *up;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (links.parent[i] && file.parent[result[i]] != result[*links.parent[i]]) return std::nullopt;
  }
  return result;
}

// The SWC type of a compartment's samples, by the stored structure type; none for another type.
std::optional<std::int64_t> compartment_swc_type(const std::optional<std::string>& structure_type) {
  if (!structure_type) return std::nullopt;
  if (*structure_type == "soma") return 1;
  if (*structure_type == "axon") return 2;
  if (*structure_type == "basal_dendrite") return 3;
  if (*structure_type == "apical_dendrite") return 4;
  return std::nullopt;
}

// Which sample of the file each row of a compartment's structure stands for, read off the whole tree's
// rows with their samples' types (`types`, file order; `up`: each sample's parent sample): the
// compartment's own rows are the samples of its type in file order, and each of the rows after them is
// the sample that its children hang from in the file. None when the rows do not fit that layout (a
// structure stored from another reading of the file).
std::optional<std::vector<std::size_t>> place_typed_rows(const std::vector<VertexRecord>& whole,
                                                         const std::vector<std::int64_t>& types,
                                                         const std::vector<std::optional<std::size_t>>& up,
                                                         const std::vector<VertexRecord>& rows,
                                                         std::int64_t type) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> result(rows.size(), kNone);
  std::size_t own = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (types[i] != type) continue;
    if (own == rows.size()) return std::nullopt;
    result[own++] = i;
  }
  const std::vector<std::optional<std::size_t>> links = parent_rows(rows);
  for (std::size_t i = 0; i < own; ++i) {
    const std::optional<std::size_t>& sample_up = up[result[i]];
    if (links[i].has_value() != sample_up.has_value()) return std::nullopt;
    if (!links[i]) continue;
    std::size_t& parent = result[*links[i]];
    if (parent == kNone && *links[i] >= own) parent = *sample_up;
    if (parent != *sample_up) return std::nullopt;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (result[i] == kNone || position_bits(rows[i]) != position_bits(whole[result[i]])) return std::nullopt;
    if (i >= own && links[i]) return std::nullopt;
  }
  return result;
}

// The compartment structures of a neuron (every structure but its whole trees) with their rows; none
// when some structure's rows cannot be read.
struct CompartmentRows {
  const DendriticStructureRecord* structure;
  std::vector<VertexRecord> rows;
};

std::optional<std::vector<CompartmentRows>> compartment_rows(
    sql::Connection& connection, const std::vector<DendriticStructureRecord>& structures) {
  std::vector<CompartmentRows> compartments;
  for (const DendriticStructureRecord& s : structures) {
    if (!s.id || is_whole_tree_type(s.structure_type)) continue;
    auto rows = get_vertices(connection, *s.id);
    if (!rows) return std::nullopt;
    compartments.push_back({&s, std::move(*rows)});
  }
  return compartments;
}

// Where each compartment's rows stand among the whole tree's samples (`whole`, file order), read off
// the samples' types; none when some compartment's rows are not the samples of its type. Types read
// from a file must be the ones the neuron was stored with: a file retyped since (same points and
// parents, other types) gives some stored compartment other samples than its rows, or gives samples
// to a compartment the neuron does not have, and is then not believed.
std::optional<std::unordered_map<std::int64_t, std::vector<std::size_t>>> place_by_types(
    const std::vector<VertexRecord>& whole, const SampleTypes& types,
    const std::vector<CompartmentRows>& compartments) {
  const std::vector<std::optional<std::size_t>> up = parent_rows(whole);
  std::unordered_map<std::int64_t, std::vector<std::size_t>> placed;
  std::array<bool, 5> stored{};
  for (const CompartmentRows& c : compartments) {
    const std::optional<std::int64_t> type = compartment_swc_type(c.structure->structure_type);
    if (!type) return std::nullopt;
    stored[static_cast<std::size_t>(*type)] = true;
    auto found = place_typed_rows(whole, types.types, up, c.rows, *type);
    if (!found) return std::nullopt;
    placed[*c.structure->id] = std::move(*found);
  }
  if (types.from_file) {
    for (const std::int64_t type : types.types) {
      if (type >= 1 && type <= 4 && !stored[static_cast<std::size_t>(type)]) return std::nullopt;
    }
  }
  return placed;
}

// The samples that each structure of a stored neuron holds, by structure id, placed among the samples
// of its file as the whole tree's rows keep them; none when the neuron has no whole tree with rows or
// some compartment's rows cannot be placed. A compartment's tree lists its own samples in file order
// and after them, each without a parent there, the samples from which they hang; which of its last
// rows without a parent are own ones is settled by the placing (as many as can be).
std::optional<std::unordered_map<std::int64_t, std::vector<std::size_t>>> place_stored_samples(
    sql::Connection& connection, std::int64_t neuron_id) {
  auto structures = list_structures(connection, neuron_id);
  if (!structures) return std::nullopt;
  const DendriticStructureRecord* whole = first_of_type(*structures, "full_tree");
  if (whole == nullptr) whole = first_of_type(*structures, "full");
  if (whole == nullptr) return std::nullopt;
  auto whole_rows = get_vertices(connection, *whole->id);
  if (!whole_rows || whole_rows->empty()) return std::nullopt;
  const auto compartments = compartment_rows(connection, *structures);
  if (!compartments) return std::nullopt;

  std::unordered_map<std::int64_t, std::vector<std::size_t>> placed;
  const std::optional<SampleTypes> types = whole_tree_types(connection, neuron_id, *whole_rows);
  if (types) {
    auto by_types = place_by_types(*whole_rows, *types, *compartments);
    // Types stored with the rows are the neuron's own: rows that do not fit them fit nothing.
    if (!by_types && !types->from_file) return std::nullopt;
    if (by_types) placed = std::move(*by_types);
  }
  if (placed.empty()) {
    // Without the samples' types (rows of earlier builds whose file is gone, changed or retyped): each
    // compartment's rows are sought among the samples by their positions.
    const FileSamples file = file_samples(*whole_rows);
    std::vector<bool> claimed(whole_rows->size(), false);
    for (const auto& [s, rows] : *compartments) {
      const RowLinks links = row_links(rows);
      std::size_t hanging = 0;
      while (hanging < rows.size() && !links.parent[rows.size() - 1 - hanging]) ++hanging;
      std::optional<std::vector<std::size_t>> found;
      std::size_t own = rows.size();
      for (;; --own) {
        found = place_rows(file, rows, links, own, claimed);
        if (found || own == rows.size() - hanging) break;
      }
      if (!found) return std::nullopt;
      for (std::size_t i = 0; i < own; ++i) claimed[(*found)[i]] = true;
      placed[*s->id] = std::move(*found);
    }
  }
  std::vector<std::size_t>& identity = placed[*whole->id];
  for (std::size_t i = 0; i < whole_rows->size(); ++i) identity.push_back(i);
  return placed;
}

// The centre as the file gives it, from the types of the whole tree's samples (file order): the mean of
// the soma samples, else of the roots, else the first sample. None when the types are unknown, or read
// from a file that no longer types the samples as the neuron's compartments were stored.
std::optional<m::Vec3> typed_centre(sql::Connection& connection, std::int64_t neuron_id,
                                    const std::vector<DendriticStructureRecord>& structures) {
  const auto rows = whole_tree_rows(connection, structures);
  if (!rows) return std::nullopt;
  const auto types = whole_tree_types(connection, neuron_id, *rows);
  if (!types) return std::nullopt;
  if (types->from_file) {
    const auto compartments = compartment_rows(connection, structures);
    if (!compartments || !place_by_types(*rows, *types, *compartments)) return std::nullopt;
  }
  std::vector<VertexRecord> soma;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (types->types[i] == 1) soma.push_back((*rows)[i]);
  }
  if (!soma.empty()) return mean_of_first(soma, soma.size());
  return roots_centre(*rows);
}

// The centre about which the file of a stored neuron gives its compartments their node quadrics: the
// mean of its soma samples, or without them the mean of the whole tree's roots (its first sample when
// it has none). The soma samples are the rows of the soma structure before the vertices at which the
// soma hangs from other samples, which its tree lists last; which rows those are is settled by the
// soma's own stored node quadric sum. None when the neuron has neither structure with rows.
std::optional<m::Vec3> stored_neuron_centre(sql::Connection& connection, std::int64_t neuron_id) {
  auto structures = list_structures(connection, neuron_id);
  if (!structures) return std::nullopt;
  if (auto centre = typed_centre(connection, neuron_id, *structures)) return centre;
  // Without the samples' types (rows of earlier builds whose file is gone, changed or retyped): the
  // soma's own rows are told from the vertices at which it hangs by its stored node quadric sum.
  if (const DendriticStructureRecord* soma = first_of_type(*structures, "soma")) {
    auto rows = get_vertices(connection, *soma->id);
    if (rows && !rows->empty()) {
      const std::size_t n = rows->size();
      const std::optional<m::Mat3> stored = stored_node_sum(connection, *soma->id);
      if (stored) {
        for (std::size_t k = n; k >= 1; --k) {
          const m::Vec3 centre = mean_of_first(*rows, k);
          if (node_sum_about(*rows, n, centre) == *stored) return centre;
        }
      }
      return mean_of_first(*rows, n);
    }
  }
  const DendriticStructureRecord* whole = first_of_type(*structures, "full_tree");
  if (whole == nullptr) whole = first_of_type(*structures, "full");
  if (whole == nullptr) return std::nullopt;
  auto rows = get_vertices(connection, *whole->id);
  if (!rows || rows->empty()) return std::nullopt;
  return roots_centre(*rows);
}

// The centre of each neuron found so far, so that the compartments of one neuron merged together seek
// it once.
using NeuronCentres = std::unordered_map<std::int64_t, std::optional<m::Vec3>>;

// The tree of one stored structure from its rows, as its file gives it: a compartment's node quadrics
// are about its neuron's centre. The node quadric sum is the one stored with the structure (without a
// readable row the tree keeps its own).
m::Dendrite structure_tree(sql::Connection& connection, const DendriticStructureRecord& structure,
                           const std::vector<VertexRecord>& rows, const std::vector<EdgeRecord>& edges,
                           NeuronCentres& centres) {
  std::optional<m::Vec3> centre;
  if (!is_whole_tree_type(structure.structure_type)) {
    auto [known, added] = centres.try_emplace(structure.neuron_id);
    if (added) known->second = stored_neuron_centre(connection, structure.neuron_id);
    centre = known->second;
  }
  m::Dendrite tree = build_from_rows(rows, edges, ParentRule::AnyText, centre);
  if (structure.id) {
    if (auto sum = stored_node_sum(connection, *structure.id)) tree.node_quadric_sum = *sum;
  }
  return tree;
}

// Notes each row's stored id text under the id that the row's vertex has in a tree rebuilt from it.
void note_id_texts(VertexIdTexts* texts, const std::vector<VertexRecord>& rows) {
  if (texts == nullptr) return;
  texts->reserve(texts->size() + rows.size());
  for (const VertexRecord& row : rows) texts->insert_or_assign(parse_vertex_id(row.id), row.id);
}

// ---- the roads ----------------------------------------------------------------------------------

std::expected<m::Dendrite, std::string> merge_from_file(const std::string& path,
                                                        const std::vector<std::string>& pieces) {
  auto neuron = m::neuron_from_swc_file(path);
  if (!neuron) return std::unexpected("Failed to load neuron: " + neuron.error().display());
  std::vector<m::Vertex> vertices;
  std::vector<m::Edge> edges;
  for (const std::string& piece : pieces) {
    const CompartmentChoice choice = choose_compartment(piece);
    if (choice.member == nullptr) continue;
    const std::optional<m::Dendrite>& part = (*neuron).*(choice.member);
    if (!part) continue;
    vertices.insert(vertices.end(), part->vertices.begin(), part->vertices.end());
    edges.insert(edges.end(), part->edges.begin(), part->edges.end());
  }
  if (vertices.empty()) {
    return std::unexpected("No matching compartments found for types: " + quoted_name_list(pieces));
  }
  return m::assemble_dendrite(std::move(vertices), std::move(edges));
}

std::expected<m::Dendrite, std::string> merge_from_db(DatabaseState& state, std::string_view path,
                                                      const std::vector<std::string>& pieces,
                                                      VertexIdTexts* texts) {
  const std::vector<std::string_view> parts = split_all(path, ':');
  const std::optional<std::int64_t> neuron_id = parse_i64(parts[1]);
  if (!neuron_id) return std::unexpected(std::string("Invalid neuron ID in db path"));
  auto lock = get_open_connection(state);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  auto structures = list_structures(connection, *neuron_id);
  if (!structures) return std::unexpected("Failed to get structures: " + structures.error());

  // As a file's merge: each piece names a compartment through the table, in the order given; unknown
  // names and compartments the neuron lacks are skipped, and a compartment named twice comes twice.
  std::vector<std::int64_t> taken;
  for (const std::string& piece : pieces) {
    const CompartmentChoice choice = choose_compartment(piece);
    if (choice.member == nullptr) continue;
    if (const DendriticStructureRecord* s = first_of_type(*structures, choice.structure_type)) taken.push_back(*s->id);
  }
  auto merged = merge_stored_structures(connection, taken, texts);
  if (!merged) return std::unexpected(merged.error());
  if (merged->vertices.empty()) {
    return std::unexpected(
        fmt::format("No matching structures found for neuron {} with types: {}", *neuron_id, quoted_name_list(pieces)));
  }
  return std::move(*merged);
}

std::expected<m::Dendrite, std::string> load_structure_form(DatabaseState& state,
                                                            const std::vector<std::string_view>& parts,
                                                            const std::optional<std::string>& compartment,
                                                            VertexIdTexts* texts) {
  std::optional<std::int64_t> structure_id = parse_i64(parts[2]);
  if (!structure_id) return std::unexpected(std::string("Invalid structure ID in db path"));
  const std::optional<std::int64_t> neuron_id = parse_i64(parts[1]);
  if (!neuron_id) return std::unexpected(std::string("Invalid neuron ID in db path"));
  if (compartment) {
    auto lock = get_open_connection(state);
    if (!lock) return std::unexpected(lock.error());
    sql::Connection& connection = lock->connection();
    auto structure = get_structure(connection, *structure_id);
    if (!structure) return std::unexpected("Failed to get structure: " + structure.error());
    if (!*structure) return std::unexpected(std::string("Structure not found"));
    if (is_whole_tree_type((*structure)->structure_type)) {
      const auto type = stored_compartment_type(*compartment);
      if (!type) return std::unexpected(type.error());
      const std::string& wanted = *type;
      auto structures = list_structures(connection, *neuron_id);
      if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
      std::optional<std::int64_t> found;
      for (const DendriticStructureRecord& s : *structures) {
        if (s.structure_type == wanted) {
          found = s.id;
          break;
        }
      }
      if (!found) return std::unexpected(fmt::format("No {} structure found for neuron {}", wanted, *neuron_id));
      structure_id = *found;
    }
  }
  return load_dendrite_from_db(state, *structure_id, texts);
}

std::expected<m::Dendrite, std::string> load_neuron_form(DatabaseState& state, std::string_view neuron_piece,
                                                         const std::optional<std::string>& compartment,
                                                         VertexIdTexts* texts) {
  const std::optional<std::int64_t> neuron_id = parse_i64(neuron_piece);
  if (!neuron_id) return std::unexpected(std::string("Invalid neuron ID in db path"));
  std::optional<std::int64_t> chosen;
  {
    auto lock = get_open_connection(state);
    if (!lock) return std::unexpected(lock.error());
    auto structures = list_structures(lock->connection(), *neuron_id);
    if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
    const auto first_of_type = [&](std::string_view type) -> std::optional<std::int64_t> {
      for (const DendriticStructureRecord& s : *structures) {
        if (s.structure_type && *s.structure_type == type) return s.id;
      }
      return std::nullopt;
    };
    if (compartment) {
      const auto type = stored_compartment_type(*compartment);
      if (!type) return std::unexpected(type.error());
      const std::string& wanted = *type;
      chosen = first_of_type(wanted);
      if (!chosen) return std::unexpected(fmt::format("No {} structure found for neuron {}", wanted, *neuron_id));
    } else {
      chosen = first_of_type("full_tree");
      if (!chosen) chosen = first_of_type("full");
      if (!chosen) return std::unexpected(fmt::format("No full_tree/full structure found for neuron {}", *neuron_id));
    }
  }
  return load_dendrite_from_db(state, *chosen, texts);
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------

std::expected<m::Dendrite, std::string> load_analysis_dendrite(const std::string& swc_path,
                                                               const std::optional<std::string>& compartment,
                                                               DatabaseState& state, VertexIdTexts* texts) {
  const bool stored = swc_path.starts_with("db:");
  if (compartment && compartment->starts_with(kMergedPrefix)) {
    const std::vector<std::string> pieces =
        split_trimmed_nonempty(std::string_view(*compartment).substr(kMergedPrefix.size()), ',');
    if (pieces.empty()) return std::unexpected(std::string("No compartment types specified for merge"));
    if (!stored) return merge_from_file(swc_path, pieces);
    return merge_from_db(state, swc_path, pieces, texts);
  }
  if (!stored) return m::load_compartment_from_file(swc_path, compartment);
  const std::vector<std::string_view> parts = split_all(swc_path, ':');
  if (parts.size() >= 3) return load_structure_form(state, parts, compartment, texts);
  return load_neuron_form(state, parts[1], compartment, texts);
}

std::expected<std::string, std::string> analysis_neuron_name(const std::string& swc_path,
                                                             DatabaseState& state) {
  if (!swc_path.starts_with("db:")) return m::neuron_name_from_path(swc_path);
  const std::optional<std::int64_t> neuron_id = parse_i64(split_all(swc_path, ':')[1]);
  if (!neuron_id) return std::unexpected(std::string("Invalid neuron ID in db path"));
  auto lock = get_open_connection(state);
  if (!lock) return std::unexpected(lock.error());
  auto neuron = get_neuron(lock->connection(), *neuron_id);
  if (!neuron) return std::unexpected("Failed to get neuron: " + neuron.error());
  if (!*neuron) return std::unexpected(std::string("Neuron not found"));
  return (*neuron)->name;
}

std::expected<m::Dendrite, std::string> load_dendrite_from_db(DatabaseState& state, std::int64_t structure_id,
                                                              VertexIdTexts* texts) {
  auto lock = get_open_connection(state);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  auto structure = get_structure(connection, structure_id);
  if (!structure) return std::unexpected("Failed to get structure: " + structure.error());
  if (!*structure) return std::unexpected(std::string("Structure not found"));
  auto vertex_rows = get_vertices(connection, structure_id);
  if (!vertex_rows) return std::unexpected(err_get_vertices(vertex_rows.error()));
  auto edge_rows = get_edges(connection, structure_id);
  if (!edge_rows) return std::unexpected(err_get_edges(edge_rows.error()));
  if (!vertex_rows->empty()) {
    note_id_texts(texts, *vertex_rows);
    NeuronCentres centres;
    return structure_tree(connection, **structure, *vertex_rows, *edge_rows, centres);
  }

  // No vertex rows: the structure is rebuilt from what is still the stored neuron, its source file
  // while the file is that neuron (as the recompute writes lost rows again).
  const DendriticStructureRecord& s = **structure;
  auto neuron = get_neuron(connection, s.neuron_id);
  if (!neuron) return std::unexpected("Failed to get neuron: " + neuron.error());
  if (!*neuron) return std::unexpected(std::string("Neuron not found"));
  auto source = lost_structure_source(connection, **neuron, database_directory(state));
  if (!source) return std::unexpected(source.error());
  const SourceFile& file = source->file;
  if (!source->neuron) {
    if (!file.path) return std::unexpected(std::string("No source SWC file available for fallback loading"));
    if (file.read_error) return std::unexpected("Fallback load failed: " + *file.read_error);
    return std::unexpected(lost_structure_refusal(**neuron, s, *source->refused));
  }
  if (source->whole_tree_rows) {
    log::info(kLogTarget, fmt::format("[load_dendrite_from_db] Falling back to the rows of whole tree {}",
                                      *source->whole_tree_rows));
  } else {
    log::info(kLogTarget, "[load_dendrite_from_db] Falling back to source file: " + file.path->string());
  }
  auto tree = lost_structure_tree(*source, s.structure_type);
  if (!tree) return std::unexpected("Fallback load failed: " + tree.error());
  if (!*tree) {
    return std::unexpected(
        fmt::format("Compartment '{}' not found in source file", s.structure_type.value_or("")));
  }
  return std::move(**tree);
}

std::expected<m::Dendrite, std::string> stored_tree(sql::Connection& connection,
                                                    const std::vector<std::int64_t>& structure_ids) {
  if (structure_ids.size() == 1) {
    auto structure = get_structure(connection, structure_ids.front());
    if (!structure) return std::unexpected("Failed to get structure: " + structure.error());
    if (!*structure) return std::unexpected(std::string("Structure not found"));
    auto rows = get_vertices(connection, structure_ids.front());
    if (!rows) return std::unexpected(err_get_vertices(rows.error()));
    auto edges = get_edges(connection, structure_ids.front());
    if (!edges) return std::unexpected(err_get_edges(edges.error()));
    NeuronCentres centres;
    return structure_tree(connection, **structure, *rows, *edges, centres);
  }
  return merge_stored_structures(connection, structure_ids);
}

std::expected<m::Dendrite, std::string> merge_stored_structures(
    sql::Connection& connection, const std::vector<std::int64_t>& structure_ids, VertexIdTexts* texts) {
  std::vector<m::Vertex> vertices;
  std::vector<m::Edge> edges;
  // The vertices of the structures merged so far: by sample key, by sample of the neuron's file (for
  // structures whose id texts name no sample), and by position with whether they have a parent (for
  // those whose rows cannot be placed among the file's samples either).
  std::unordered_map<std::string, m::VertexId> by_key;
  std::unordered_map<std::size_t, m::VertexId> by_sample;
  std::map<std::array<double, 3>, std::vector<std::pair<m::VertexId, bool>>> by_position;
  struct Part {
    std::int64_t id;
    std::vector<VertexRecord> rows;
    m::Dendrite tree;
    const std::vector<std::size_t>* samples = nullptr;  // the file's sample of each row
  };
  std::vector<Part> parts;
  // Rows whose ids name no sample (the Data Loader draws new ids for every structure) are placed among
  // the samples of the neuron's file, which its whole tree keeps in file order; when some structure of
  // the merge cannot be placed, none is.
  std::unordered_map<std::int64_t, std::optional<std::unordered_map<std::int64_t, std::vector<std::size_t>>>>
      placed;  // by neuron
  bool all_placed = true;
  NeuronCentres centres;
  for (const std::int64_t id : structure_ids) {
    auto structure = get_structure(connection, id);
    if (!structure) return std::unexpected("Failed to get structure: " + structure.error());
    if (!*structure) continue;
    auto rows = get_vertices(connection, id);
    if (!rows) return std::unexpected(err_get_vertices(rows.error()));
    auto edge_rows = get_edges(connection, id);
    if (!edge_rows) return std::unexpected(err_get_edges(edge_rows.error()));
    if (rows->empty()) continue;
    note_id_texts(texts, *rows);
    m::Dendrite tree = structure_tree(connection, **structure, *rows, *edge_rows, centres);
    Part& part = parts.emplace_back(Part{id, std::move(*rows), std::move(tree)});
    const std::string prefix = std::to_string(id) + "-";
    bool keyed = true;
    for (const VertexRecord& row : part.rows) keyed = keyed && sample_key(row.id, prefix).has_value();
    if (keyed) continue;
    auto [neuron, added] = placed.try_emplace((*structure)->neuron_id);
    if (added) neuron->second = place_stored_samples(connection, (*structure)->neuron_id);
    if (neuron->second) {
      const auto found = neuron->second->find(id);
      if (found != neuron->second->end()) part.samples = &found->second;
    }
    all_placed = all_placed && part.samples != nullptr;
  }

  for (Part& p : parts) {
    const std::int64_t id = p.id;
    const std::vector<VertexRecord>* rows = &p.rows;
    m::Dendrite& part = p.tree;
    const std::vector<std::size_t>* samples = all_placed ? p.samples : nullptr;
    // A sample in several merged structures is one vertex id there, as in its file's merge (where every
    // compartment keeps its samples' ids): the id of its first appearance.
    std::unordered_map<m::VertexId, m::VertexId, m::VertexIdHash> renamed;
    std::vector<std::pair<std::array<double, 3>, std::pair<m::VertexId, bool>>> seen_here;
    const std::string prefix = std::to_string(id) + "-";
    std::set<std::array<double, 3>> own_parentless;
    for (const VertexRecord& row : *rows) {
      if (!row.parent_id) own_parentless.insert({row.x, row.y, row.z});
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const VertexRecord& row = (*rows)[i];
      const m::Vertex& v = part.vertices[i];
      const bool parentless = !row.parent_id;
      const std::array<double, 3> position{row.x, row.y, row.z};
      if (const auto key = sample_key(row.id, prefix); key && !samples) {
        const auto [at, added] = by_key.try_emplace(std::string(*key), v.id);
        if (!added) renamed.emplace(v.id, at->second);
        continue;
      }
      if (samples) {
        const auto [at, added] = by_sample.try_emplace((*samples)[i], v.id);
        if (!added) renamed.emplace(v.id, at->second);
        seen_here.push_back({position, {at->second, parentless}});
        continue;
      }
      // A sample in two compartments is, in one of them at least, the vertex at which that compartment
      // hangs, which has no parent there. So a vertex stands for an earlier one at its point when one of
      // the two has no parent (one without a parent preferred), and a vertex with a parent only when
      // its own structure has no vertex without a parent at that point (two samples at one point, a
      // child at its parent's place, stay two).
      std::optional<m::VertexId> same;
      const bool may_join = parentless || !own_parentless.contains(position);
      if (auto found = by_position.find(position); may_join && found != by_position.end()) {
        for (const auto& [other, other_parentless] : found->second) {
          if (!parentless && !other_parentless) continue;
          if (!same || other_parentless) same = other;
          if (other_parentless) break;
        }
      }
      if (same) renamed.emplace(v.id, *same);
      seen_here.push_back({position, {same.value_or(v.id), parentless}});
    }
    for (auto& [position, entry] : seen_here) by_position[position].push_back(entry);
    const auto rename = [&](m::VertexId& vid) {
      if (auto found = renamed.find(vid); found != renamed.end()) vid = found->second;
    };
    for (m::Vertex& v : part.vertices) {
      rename(v.id);
      if (v.parent) rename(*v.parent);
      if (v.children) {
        for (m::VertexId& child : *v.children) rename(child);
      }
      vertices.push_back(std::move(v));
    }
    for (m::Edge& e : part.edges) {
      rename(e.vertex1);
      rename(e.vertex2);
      edges.push_back(std::move(e));
    }
  }
  // Each structure's vertices keep the path distances of their own tree, as a file's compartments do.
  return m::assemble_dendrite(std::move(vertices), std::move(edges));
}

m::Dendrite build_dendrite_from_rows(const std::vector<VertexRecord>& vertices, const std::vector<EdgeRecord>& edges) {
  return build_from_rows(vertices, edges, ParentRule::KnownOrDecimal);
}

m::Dendrite build_dendrite_from_structure_rows(const std::vector<VertexRecord>& vertices,
                                               const std::vector<EdgeRecord>& edges) {
  return build_from_rows(vertices, edges, ParentRule::AnyText);
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  const auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= byte(i + k) << (8 * k);
    v3 ^= word;
    round();
    v0 ^= word;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (int k = 0; i + k < n; ++k) last |= byte(i + k) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

m::VertexId parse_vertex_id(std::string_view text) {
  if (const auto id = decimal_vertex_id(text)) return *id;
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  return siphash13(0, 0, bytes);
}

std::string err_get_vertices(const std::string& database_error) { return "Failed to get vertices: " + database_error; }

std::string err_get_edges(const std::string& database_error) { return "Failed to get edges: " + database_error; }

std::vector<std::string> split_trimmed_nonempty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (const std::string_view piece : split_all(text, separator)) {
    // Texts that are not valid UTF-8 are trimmed of ASCII white space only.
    std::string_view trimmed = piece;
    if (m::text_scan::is_valid_utf8(piece)) {
      trimmed = m::text_scan::trim(piece);
    } else {
      while (!trimmed.empty() && (trimmed.front() == ' ' || (trimmed.front() >= 0x09 && trimmed.front() <= 0x0D))) {
        trimmed.remove_prefix(1);
      }
      while (!trimmed.empty() && (trimmed.back() == ' ' || (trimmed.back() >= 0x09 && trimmed.back() <= 0x0D))) {
        trimmed.remove_suffix(1);
      }
    }
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  return pieces;
}

std::string quoted_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += '"';
    for (const char ch : names[k]) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
  out += "]";
  return out;
}

m::Vec3 analysis_centre(const m::Dendrite& tree) {
  for (const m::Vertex& v : tree.vertices) {
    if (!v.parent) return {v.x(), v.y(), v.z()};
  }
  return {0, 0, 0};
}

}  // namespace selvane::desktop
