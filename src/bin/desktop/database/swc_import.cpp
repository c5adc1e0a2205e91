/*
 * Imports SWC files into the neuron database. Each file becomes an active neuron row, one
 * structure for the whole tree, and one structure for each soma, axon, basal or apical compartment
 * it has. import_swc_files walks the file list, skips names that already have an active neuron,
 * and hands the rest to import_one. import_one reads the file fully, opens a transaction, replaces
 * an inactive namesake and calls store_compartment once per tree. store_compartment writes the
 * structure row, the vertices in parents-first order, the edges, the per-element and summed
 * quadrics with eigenvalues, and the evolving-quadric series; failures come back as text gathered
 * in an ImportDirectoryResult.
 */
#include "bin/desktop/database/swc_import.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/evolving_quadric.h"
#include "bin/desktop/database/database_files.h"
#include "bin/desktop/database/neuron_queries.h"
#include "bin/desktop/database/transaction.h"
#include "bin/desktop/database/tree_queries.h"
#include "bin/desktop/state/cancellation_state.h"
#include "bin/desktop/user_files.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/vertex_id.h"
#include "util/log.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;

// Keys are written in this fixed order through ordered_json; an absent error becomes JSON null
// rather than being left out.
void to_json(nlohmann::ordered_json& j, const ImportDirectoryResult& r) {
  j = nlohmann::ordered_json::object();
  j["success"] = r.success;
  j["importedCount"] = r.imported_count;
  j["skippedCount"] = r.skipped_count;
  j["skipped"] = r.skipped;
  j["failedCount"] = r.failed_count;
  j["errors"] = r.errors;
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  j["isInMemory"] = r.is_in_memory;
}

// The result carries only the refusal text; every other field keeps its default.
ImportDirectoryResult import_refused(std::string error) {
  ImportDirectoryResult r;
  r.error = std::move(error);
  return r;
}

namespace {

// This straight-line distance gives both the structure's total length and each edge's stored
// length.
double distance(const m::Vec3& a, const m::Vec3& b) {
  double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Prefixing with the structure id keeps row ids distinct across structures that reuse the same
// vertex ids.
std::string prefixed(const std::string& structure, m::VertexId id) {
  return structure + "-" + m::vertex_id_to_string(id);
}

QuadricMatrixRecord quadric_row(std::string type, std::string entity, const m::Mat3& matrix) {
  QuadricMatrixRecord r;
  r.entity_type = std::move(type);
  r.entity_id = std::move(entity);
  r.matrix = matrix;
  return r;
}

// The vertex list reordered so that every parent precedes its children, otherwise in the tree's
// order (unchanged for trees read in file order). A compartment lists its attachment vertex after
// the samples that hang from it; inserting a child before its parent leaves a pending foreign-key
// violation, and while one is pending SQLite checks every further vertex against the whole edges
// table, which makes storing quadratic in the size of the database.
std::vector<std::size_t> parents_first_order(const std::vector<m::Vertex>& vertices,
                                             const std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash>& index) {
  std::vector<std::size_t> order;
  order.reserve(vertices.size());
  // Each vertex moves from 0 to 1 to 2, and only a vertex still at 0 is pushed, so no index can be
  // emitted twice.
  std::vector<char> state(vertices.size(), 0);  // 0 new, 1 on the current chain, 2 emitted
  std::vector<std::size_t> chain;
  for (std::size_t start = 0; start < vertices.size(); ++start) {
    std::size_t at = start;
    // The walk climbs from each unseen vertex and stops at a root, at a parent id with no vertex,
    // or at a vertex already emitted or already on this chain. The last case is what ends a loop
    // of parent links.
    while (state[at] == 0) {
      state[at] = 1;
      chain.push_back(at);
      const auto& parent = vertices[at].parent;
      if (!parent) break;
      auto found = index.find(*parent);
      if (found == index.end()) break;
      at = found->second;
    }
    // The chain is emitted from its top down, so each parent precedes the child that led to it.
    // Example: A (parent B) and B (root) give chain [A, B] and order [1, 0]; start 1 then finds B
    // emitted and adds nothing.
    while (!chain.empty()) {
      order.push_back(chain.back());
      state[chain.back()] = 2;
      chain.pop_back();
    }
  }
  return order;
}

}  // namespace

std::expected<std::int64_t, std::string> store_compartment(sql::Connection& connection, std::int64_t neuron_id,
                                                           const m::Dendrite& tree, const std::string& name,
                                                           const std::string& type) {
  auto transaction = sql::Transaction::begin(connection);
  // A failure to begin is reported under the structure message.
  if (!transaction) return std::unexpected(fmt::format("Failed to create {} structure: {}", name, transaction.error()));

  DendriticStructureRecord structure = new_structure_record(neuron_id, name);
  structure.structure_type = type;
  structure.num_vertices = static_cast<std::int64_t>(tree.vertices.size());
  structure.num_edges = static_cast<std::int64_t>(tree.edges.size());
  double total_length = 0.0;
  // The total length sums each edge's own endpoint positions, not positions looked up from the
  // vertices.
  for (const auto& e : tree.edges) total_length += distance(e.position1, e.position2);
  structure.total_length = total_length;
  auto structure_id = insert_structure(connection, structure);
  if (!structure_id) return std::unexpected(fmt::format("Failed to create {} structure: {}", name, structure_id.error()));
  // The text form of the new id prefixes every vertex, edge and quadric entity id of this
  // structure.
  const std::string s = std::to_string(*structure_id);

  std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash> index;
  index.reserve(tree.vertices.size());
  // emplace keeps the first vertex for a repeated id, so parent lookups and the ordering both use
  // that one.
  for (std::size_t i = 0; i < tree.vertices.size(); ++i) index.emplace(tree.vertices[i].id, i);

  std::vector<VertexRecord> vertices;
  vertices.reserve(tree.vertices.size());
  std::vector<QuadricMatrixRecord> quadrics;
  quadrics.reserve(tree.vertices.size() + tree.edges.size());
  for (std::size_t i : parents_first_order(tree.vertices, index)) {
    const m::Vertex& v = tree.vertices[i];
    VertexRecord r;
    r.id = prefixed(s, v.id);
    r.structure_id = *structure_id;
    r.x = v.x();
    r.y = v.y();
    r.z = v.z();
    r.radius = v.radius;
    // A parent id that names no vertex of this tree is dropped, so that vertex is stored as a root
    // instead of pointing at a row that does not exist.
    if (v.parent && index.contains(*v.parent)) r.parent_id = prefixed(s, *v.parent);
    if (v.degree) r.degree = static_cast<std::int64_t>(*v.degree);
    r.is_branch_point = v.is_branch_point;
    r.path_distance = v.path_distance;
    // A vertex quadric uses the vertex row id as its entity id. All quadric rows are gathered here
    // and written together after the edges.
    if (v.node_quadric) quadrics.push_back(quadric_row("vertex", r.id, *v.node_quadric));
    vertices.push_back(std::move(r));
  }
  if (auto r = insert_vertices(connection, vertices); !r) {
    return std::unexpected(fmt::format("Failed to create {} vertices: {}", name, r.error()));
  }

  std::vector<EdgeRecord> edges;
  edges.reserve(tree.edges.size());
  for (const auto& e : tree.edges) {
    EdgeRecord r;
    r.structure_id = *structure_id;
    // Edge ends are prefixed as given; unlike parent ids, they are not checked against the vertex
    // list.
    r.vertex1_id = prefixed(s, e.vertex1);
    r.vertex2_id = prefixed(s, e.vertex2);
    r.length = distance(e.position1, e.position2);
    if (e.complement_quadric) {
      // The edge quadric's entity id joins the structure id, the first end and the second end with
      // hyphens, so it depends on the order of the edge's ends.
      quadrics.push_back(quadric_row("edge", s + "-" + m::vertex_id_to_string(e.vertex1) + "-" +
                                                 m::vertex_id_to_string(e.vertex2),
                                     *e.complement_quadric));
    }
    edges.push_back(std::move(r));
  }
  if (auto r = insert_edges(connection, edges); !r) {
    return std::unexpected(fmt::format("Failed to create {} edges: {}", name, r.error()));
  }

  struct Summed {
    const char* entity_type;
    const m::Mat3* matrix;
    const char* label;
  };
  // The three tree-wide sums are stored under the bare structure id, distinguished by entity type,
  // each with its three eigenvalues. An eigenvalue failure returns before any quadric row is
  // written.
  for (const Summed& sum : {Summed{"structure_node", &tree.node_quadric_sum, "node"},
                            Summed{"structure_edge", &tree.complement_quadric_sum, "edge"},
                            Summed{"structure_y_edge", &tree.direction_quadric_sum, "y_edge"}}) {
    auto eigenvalues = m::symmetric_eigenvalues_3x3(*sum.matrix);
    if (!eigenvalues) {
      return std::unexpected(
          fmt::format("Failed to compute {} eigenvalues: {}", sum.label, eigenvalues.error().display()));
    }
    QuadricMatrixRecord row = quadric_row(sum.entity_type, s, *sum.matrix);
    row.eigenvalue_1 = (*eigenvalues)[0];
    row.eigenvalue_2 = (*eigenvalues)[1];
    row.eigenvalue_3 = (*eigenvalues)[2];
    quadrics.push_back(std::move(row));
  }
  // A single upsert writes every vertex, edge and summed quadric row gathered above.
  if (auto r = upsert_quadric_matrices(connection, quadrics); !r) {
    return std::unexpected(fmt::format("Failed to store {} quadrics: {}", name, r.error()));
  }

  auto series = analysis::evolving_quadric(tree);
  if (!series) return std::unexpected("Failed to compute persistent quadric: " + series.error().display());
  // The series is cut to the shortest of its three lists, so lists of different lengths are never
  // read past an end. With zero steps no persistent rows are written.
  std::size_t steps =
      std::min({series->time_steps.size(), series->matrices.size(), series->eigenvalues.size()});
  if (steps > 0) {
    std::vector<PersistentQuadricRecord> rows;
    rows.reserve(steps);
    for (std::size_t i = 0; i < steps; ++i) {
      PersistentQuadricRecord r =
          new_persistent_quadric_complement(*structure_id, series->time_steps[i], series->matrices[i]);
      r.eigenvalue_1 = series->eigenvalues[i][0];
      r.eigenvalue_2 = series->eigenvalues[i][1];
      r.eigenvalue_3 = series->eigenvalues[i][2];
      rows.push_back(std::move(r));
    }
    if (auto r = insert_persistent_quadrics(connection, rows); !r) {
      return std::unexpected(fmt::format("Failed to store {} persistent quadrics: {}", name, r.error()));
    }
  }
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("Failed to create {} structure: {}", name, r.error()));
  }
  return *structure_id;
}

bool is_swc_file_path(const fs::path& path) {
  std::error_code ec;
  // Anything that is not a regular file is rejected, including a path whose status cannot be read;
  // the error code keeps that case from throwing.
  if (!fs::is_regular_file(path, ec)) return false;
  std::string name = path.filename().native();
  auto dot = name.find_last_of('.');
  // A name whose only dot is its first character, such as a hidden ".swc", counts as having no
  // extension.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  // ASCII-only lowercasing makes the match case-insensitive. "cell.SWC" passes, while "cell.swcx"
  // and "cell.sw" do not, and for "a.tar.swc" only the part after the last dot counts.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "swc";
}

namespace {

// The file name without its extension; "unknown" when there is none or it is not valid text.
std::string neuron_name(const fs::path& path) {
  std::string name = m::neuron_name_from_path(path);
  if (!is_valid_utf8(name)) return "unknown";
  return name;
}

// This holds one optional compartment tree of the neuron with the structure name and structure
// type it is stored under.
struct Compartment {
  const std::optional<m::Dendrite>* tree;
  const char* name;
  const char* type;
};

// Stores one file in one transaction. Answers the error text of a failed file.
std::expected<void, std::string> import_one(sql::Connection& connection, const fs::path& path,
                                            const std::string& name) {
  // Read before writing anything: a file that cannot be read leaves the database as it was (and an
  // inactive namesake in place).
  auto whole = m::load_swc_dendrite(path);
  // The whole tree and the per-compartment neuron are both read from the same file before anything
  // is written.
  if (!whole) return std::unexpected(fmt::format("{}: Failed to load SWC: {}", name, whole.error().display()));
  auto neuron = m::neuron_from_swc_file(path);
  if (!neuron) return std::unexpected(fmt::format("{}: Failed to load SWC: {}", name, neuron.error().display()));

  auto transaction = sql::Transaction::begin(connection);
  if (!transaction) return std::unexpected(fmt::format("{}: Failed to create neuron: {}", name, transaction.error()));

  // The inactive namesake goes in the same transaction, so a failed import keeps it.
  if (auto inactive = find_inactive_neuron_id(connection, name); inactive && *inactive) {
    (void)delete_neuron(connection, **inactive);
  }

  NeuronRecord record;
  record.name = name;
  // The path as given: on this system "\" is an ordinary file-name character.
  record.source_file = path_text(path);
  record.is_active = true;
  auto neuron_id = insert_neuron(connection, record);
  if (!neuron_id) return std::unexpected(fmt::format("{}: Failed to create neuron: {}", name, neuron_id.error()));

  // The whole tree is stored first as the "full" structure. Its failure is returned without the
  // warning log that a compartment failure gets.
  if (auto r = store_compartment(connection, *neuron_id, *whole, "full", "full"); !r) {
    return std::unexpected(fmt::format("{}: {}", name, r.error()));
  }
  for (const Compartment& c : {Compartment{&neuron->soma, "soma", "soma"}, Compartment{&neuron->axon, "axon", "axon"},
                               Compartment{&neuron->basal_dendrite, "basal", "basal_dendrite"},
                               Compartment{&neuron->apical_dendrite, "apical", "apical_dendrite"}}) {
    // A compartment the file does not have is skipped.
    if (!c.tree->has_value()) continue;
    if (auto r = store_compartment(connection, *neuron_id, **c.tree, c.name, c.type); !r) {
      std::string text = fmt::format("{}: {}", name, r.error());
      log::warn("selvane::database", text);
      return std::unexpected(text);
    }
  }
  if (auto r = transaction->commit(); !r) {
    return std::unexpected(fmt::format("{}: Failed to create neuron: {}", name, r.error()));
  }
  return {};
}

}  // namespace

ImportDirectoryResult import_swc_files(sql::Connection& connection, const std::vector<fs::path>& files,
                                       const CancellationState& cancellation) {
  ImportDirectoryResult result;
  // A larger page cache for the index pages that every stored row touches (64 MiB at most).
  (void)connection.execute_batch("PRAGMA cache_size = -65536");
  for (const fs::path& path : files) {
    // Cancellation is checked only between files, so a file already being stored finishes first.
    if (cancellation.requested()) break;
    std::string name = neuron_name(path);
    auto active = count_active_neurons_by_name(connection, name);
    // A failed name lookup counts as an error for this file, and the loop moves on.
    if (!active) {
      result.errors.push_back(fmt::format("{}: Failed to check existing: {}", name, active.error()));
      continue;
    }
    // An active neuron of the same name makes the file skipped, not replaced; only an inactive
    // namesake is replaced, inside import_one.
    if (*active) {
      result.skipped.push_back(name);
      ++result.skipped_count;
      continue;
    }
    if (auto stored = import_one(connection, path, name); !stored) {
      result.errors.push_back(stored.error());
      continue;
    }
    ++result.imported_count;
  }
  // A cancellation requested after the last file has been handled still marks the run as
  // cancelled.
  bool cancelled = cancellation.requested();
  if (cancelled) {
    result.errors.push_back("Operation cancelled by user");
    result.error = "Operation cancelled";
  }
  // failed_count counts error texts, so the cancellation text adds one to it.
  result.failed_count = result.errors.size();
  // Example: three files with one imported and two failed give success true and failed_count 2. An
  // empty list, or every file failing, gives false.
  result.success = !cancelled && result.imported_count + result.skipped_count > 0;
  // This import always reports false here.
  result.is_in_memory = false;
  return result;
}

}  // namespace selvane::desktop
