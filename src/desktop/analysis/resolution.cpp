#include "desktop/analysis/resolution.h"

#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "analysis/segment_quadrics.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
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

// The node quadrics a whole tree read from its file carries: about the mean of its roots (in vertex
// order, so the stored rows, which keep that order, give the same bits), or about its first vertex when
// it has no root. A compartment's own quadrics are about its neuron's soma, which its rows do not hold;
// load_dendrite_from_db puts the stored sum in their place.
void give_node_quadrics(std::vector<m::Vertex>& vertices) {
  if (vertices.empty()) return;
  m::Vec3 centre{0, 0, 0};
  std::size_t roots = 0;
  for (const m::Vertex& v : vertices) {
    if (v.parent) continue;
    centre[0] += v.x();
    centre[1] += v.y();
    centre[2] += v.z();
    ++roots;
  }
  if (roots > 0) {
    for (double& c : centre) c /= static_cast<double>(roots);
  } else {
    centre = {vertices.front().x(), vertices.front().y(), vertices.front().z()};
  }
  for (m::Vertex& v : vertices) v.node_quadric = m::node_quadric({v.x(), v.y(), v.z()}, centre);
}

m::Dendrite build_from_rows(const std::vector<VertexRecord>& rows, const std::vector<EdgeRecord>& edge_rows,
                            ParentRule rule) {
  std::unordered_map<std::string_view, std::size_t> index_by_text;  // the last row of each id text
  index_by_text.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index_by_text[rows[i].id] = i;

  std::vector<m::Vertex> vertices;
  vertices.reserve(rows.size());
  for (const VertexRecord& row : rows) {
    m::Vertex v;
    v.id = parse_vertex_id(row.id);
    v.position = m::make_point(row.x, row.y, row.z);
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

  give_node_quadrics(vertices);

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
                                                      const std::vector<std::string>& pieces) {
  const std::vector<std::string_view> parts = split_all(path, ':');
  const std::optional<std::int64_t> neuron_id = parse_i64(parts[1]);
  if (!neuron_id) return std::unexpected(std::string("Invalid neuron ID in db path"));
  auto lock = get_open_connection(state);
  if (!lock) return std::unexpected(lock.error());
  sql::Connection& connection = lock->connection();
  auto structures = list_structures(connection, *neuron_id);
  if (!structures) return std::unexpected("Failed to get structures: " + structures.error());

  std::vector<VertexRecord> vertex_rows;
  std::vector<EdgeRecord> edge_rows;
  for (const DendriticStructureRecord& s : *structures) {
    if (!s.structure_type || !s.id) continue;
    bool taken = false;
    for (const std::string& piece : pieces) {
      if (s.structure_type->find(piece) != std::string::npos) {
        taken = true;
        break;
      }
    }
    if (!taken) continue;
    auto v = get_vertices(connection, *s.id);
    if (!v) return std::unexpected(err_get_vertices(v.error()));
    auto e = get_edges(connection, *s.id);
    if (!e) return std::unexpected(err_get_edges(e.error()));
    vertex_rows.insert(vertex_rows.end(), std::make_move_iterator(v->begin()), std::make_move_iterator(v->end()));
    edge_rows.insert(edge_rows.end(), std::make_move_iterator(e->begin()), std::make_move_iterator(e->end()));
  }
  if (vertex_rows.empty()) {
    return std::unexpected(
        fmt::format("No matching structures found for neuron {} with types: {}", *neuron_id, quoted_name_list(pieces)));
  }
  return build_dendrite_from_rows(vertex_rows, edge_rows);
}

std::expected<m::Dendrite, std::string> load_structure_form(DatabaseState& state,
                                                            const std::vector<std::string_view>& parts,
                                                            const std::optional<std::string>& compartment) {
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
      const std::string wanted = choose_compartment(*compartment).structure_type;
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
  return load_dendrite_from_db(state, *structure_id);
}

std::expected<m::Dendrite, std::string> load_neuron_form(DatabaseState& state, std::string_view neuron_piece,
                                                         const std::optional<std::string>& compartment) {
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
      const std::string wanted = choose_compartment(*compartment).structure_type;
      chosen = first_of_type(wanted);
      if (!chosen) return std::unexpected(fmt::format("No {} structure found for neuron {}", wanted, *neuron_id));
    } else {
      chosen = first_of_type("full_tree");
      if (!chosen) chosen = first_of_type("full");
      if (!chosen) return std::unexpected(fmt::format("No full_tree/full structure found for neuron {}", *neuron_id));
    }
  }
  return load_dendrite_from_db(state, *chosen);
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------

bool is_whole_tree_type(const std::optional<std::string>& structure_type) {
  return !structure_type || *structure_type == "full" || *structure_type == "full_tree";
}

std::expected<m::Dendrite, std::string> load_analysis_dendrite(const std::string& swc_path,
                                                               const std::optional<std::string>& compartment,
                                                               DatabaseState& state) {
  const bool stored = swc_path.starts_with("db:");
  if (compartment && compartment->starts_with(kMergedPrefix)) {
    const std::vector<std::string> pieces =
        split_trimmed_nonempty(std::string_view(*compartment).substr(kMergedPrefix.size()), ',');
    if (pieces.empty()) return std::unexpected(std::string("No compartment types specified for merge"));
    if (!stored) return merge_from_file(swc_path, pieces);
    return merge_from_db(state, swc_path, pieces);
  }
  if (!stored) return m::load_compartment_from_file(swc_path, compartment);
  const std::vector<std::string_view> parts = split_all(swc_path, ':');
  if (parts.size() >= 3) return load_structure_form(state, parts, compartment);
  return load_neuron_form(state, parts[1], compartment);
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

std::expected<m::Dendrite, std::string> load_dendrite_from_db(DatabaseState& state, std::int64_t structure_id) {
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
    m::Dendrite tree = build_dendrite_from_structure_rows(*vertex_rows, *edge_rows);
    // The node quadric sum stored with the structure is that of the tree it was made from, also for a
    // compartment, whose vertices' quadrics cannot be rebuilt from its rows.
    // Without a readable row the tree keeps its own sum.
    if (auto sums = get_structure_quadrics(connection, structure_id)) {
      for (const QuadricMatrixRecord& q : *sums) {
        if (q.entity_type == "structure_node") tree.node_quadric_sum = q.matrix;
      }
    }
    return tree;
  }

  // No vertex rows: the structure is rebuilt from its neuron's source file.
  const DendriticStructureRecord& s = **structure;
  auto neuron = get_neuron(connection, s.neuron_id);
  if (!neuron) return std::unexpected("Failed to get neuron: " + neuron.error());
  if (!*neuron) return std::unexpected(std::string("Neuron not found"));
  const std::string no_source = "No source SWC file available for fallback loading";
  if (!(*neuron)->source_file) return std::unexpected(no_source);
  const std::optional<std::filesystem::path> source =
      resolve_source_path(*(*neuron)->source_file, database_directory(state));
  if (!source) return std::unexpected(no_source);
  log::info(kLogTarget, "[load_dendrite_from_db] Falling back to source file: " + source->string());

  if (is_whole_tree_type(s.structure_type)) {
    auto tree = m::load_swc_dendrite(*source);
    if (!tree) return std::unexpected("Fallback load failed: " + tree.error().display());
    return std::move(*tree);
  }
  auto cell = m::neuron_from_swc_file(*source);
  if (!cell) return std::unexpected("Fallback load failed: " + cell.error().display());
  const std::string& type = *s.structure_type;
  std::optional<m::Dendrite>* part = nullptr;
  if (type == "soma") part = &cell->soma;
  if (type == "axon") part = &cell->axon;
  if (type == "basal_dendrite") part = &cell->basal_dendrite;
  if (type == "apical_dendrite") part = &cell->apical_dendrite;
  if (part == nullptr || !*part) return std::unexpected(fmt::format("Compartment '{}' not found in source file", type));
  return std::move(**part);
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
