#include "desktop/import/import_storing.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <cmath>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <nlohmann/json.hpp>

#include "desktop/database/neuron_queries.h"
#include "desktop/database/query_support.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

constexpr int kVertexParams = 11;
constexpr int kEdgeParams = 4;
constexpr int kQuadricParams = 14;
constexpr int kPersistentParams = 15;

// The evolving-quadric rows of a new structure id: ids are never reused and the steps of one series
// are distinct, so nothing can be replaced and a plain INSERT stores the same rows as INSERT OR
// REPLACE, without the statement journal that REPLACE keeps.
constexpr const char* kInsertSeriesSql =
    "INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, "
    "matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, "
    "eigenvalue_3) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

double distance(const m::Vec3& a, const m::Vec3& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

sql::Result<void> bind_matrix(sql::Statement& st, int first, const m::Mat3& matrix) {
  for (int i = 0; i < 9; ++i) SELVANE_TRY(st.bind(first + i, matrix[static_cast<std::size_t>(i)]));
  return {};
}

struct Sum {
  const char* entity_type;
  const m::Mat3 m::Dendrite::*matrix;
  const char* label;
};
constexpr Sum kSums[3] = {{"structure_node", &m::Dendrite::node_quadric_sum, "node"},
                          {"structure_edge", &m::Dendrite::complement_quadric_sum, "edge"},
                          {"structure_y_edge", &m::Dendrite::direction_quadric_sum, "y_edge"}};

}  // namespace

std::string whole_tree_structure_name(const std::string& file_name) {
  for (const char* compartment : {"soma", "axon", "basal", "apical"}) {
    if (file_name == compartment) return "full";
  }
  return file_name;
}

void draw_vertex_ids(const std::vector<std::pair<DrawnIds*, std::size_t>>& structures) {
  std::size_t count = 0;
  for (const auto& [ids, vertices] : structures) count += vertices;
  // Random version-4 ids, as uuid_generate_random makes them: 122 random bits, the version and the
  // variant set. Drawn in one read of the system's random source rather than one read per id.
  using Raw = std::array<unsigned char, 16>;
  std::vector<Raw> raw(count);
  auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
  std::size_t filled = 0;
  while (filled < 16 * count) {
    const ssize_t got = ::getrandom(bytes + filled, 16 * count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    if (filled < 16 * (i + 1)) {
      uuid_generate_random(raw[i].data());
      return;
    }
    raw[i][6] = static_cast<unsigned char>((raw[i][6] & 0x0F) | 0x40);
    raw[i][8] = static_cast<unsigned char>((raw[i][8] & 0x3F) | 0x80);
  });
  // Handed out in ascending order along the rows in the order they are written (lower-case
  // hexadecimal text sorts as the bytes do): every index of these random keys then grows in one pass
  // from its first page to its last over the whole import, each page changed in one commit, instead
  // of one pass over the whole index per structure. Which row gets which of the drawn ids is all that
  // the order decides.
  tbb::parallel_sort(raw.begin(), raw.end());
  std::vector<std::size_t> first(structures.size() + 1, 0);
  for (std::size_t k = 0; k < structures.size(); ++k) first[k + 1] = first[k] + structures[k].second;
  tbb::parallel_for(std::size_t{0}, structures.size(), [&](std::size_t k) {
    DrawnIds& ids = *structures[k].first;
    ids.text.resize(36 * structures[k].second);
    char text[37];
    for (std::size_t i = 0; i < structures[k].second; ++i) {
      uuid_unparse_lower(raw[first[k] + i].data(), text);
      std::memcpy(ids.text.data() + 36 * i, text, 36);
    }
  });
}

std::optional<std::string> neuron_metadata_text(const ImportJob& job) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : job.extra) {
    if (key == "species" || key == "brain_region" || key == "cell_type" || key == "strain" || key == "age")
      continue;
    object[key] = value;
  }
  if (job.cell_type) object["cell_type"] = *job.cell_type;
  if (job.strain) object["strain"] = *job.strain;
  if (job.age) object["age"] = *job.age;
  if (object.empty()) return std::nullopt;
  // Keys come out in ascending byte order: "age", "cell_type", "strain" among them.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

NeuronStore::NeuronStore(sql::Connection& connection)
    : connection_(&connection),
      vertices_(kInsertVertexSql, kVertexParams, kImportGroupFailure),
      edges_(kInsertEdgeSql, kEdgeParams, kImportGroupFailure),
      quadrics_(kUpsertQuadricSql, kQuadricParams),
      persistent_(kInsertSeriesSql, kPersistentParams) {}

sql::Result<std::int64_t> NeuronStore::write_structure(std::int64_t neuron_id, const std::string& name,
                                                       const char* type, const m::Dendrite& tree) {
  DendriticStructureRecord record = new_structure_record(neuron_id, name);
  record.structure_type = type;
  record.num_vertices = static_cast<std::int64_t>(tree.vertices.size());
  record.num_edges = static_cast<std::int64_t>(tree.edges.size());
  for (const m::Edge& e : tree.edges) record.total_length += distance(e.position1, e.position2);
  return insert_structure(*connection_, record);
}

sql::Result<void> NeuronStore::write_vertices(std::int64_t structure_id, const m::Dendrite& tree,
                                              const DrawnIds& ids) {
  index_.clear();
  index_.reserve(tree.vertices.size());
  for (std::size_t i = 0; i < tree.vertices.size(); ++i) index_.emplace(tree.vertices[i].id, i);
  vertices_.start(tree.vertices.size());
  for (std::size_t i = 0; i < tree.vertices.size(); ++i) {
    const m::Vertex& v = tree.vertices[i];
    std::pair<sql::Statement*, int> slot;
    SELVANE_TRY_ASSIGN(slot, vertices_.next(*connection_));
    auto [st, base] = slot;
    SELVANE_TRY(st->bind(base + 1, ids.at(i)));
    SELVANE_TRY(st->bind(base + 2, structure_id));
    SELVANE_TRY(st->bind(base + 3, v.x()));
    SELVANE_TRY(st->bind(base + 4, v.y()));
    SELVANE_TRY(st->bind(base + 5, v.z()));
    SELVANE_TRY(st->bind(base + 6, v.radius));
    auto parent = v.parent ? index_.find(*v.parent) : index_.end();
    SELVANE_TRY(parent != index_.end() ? st->bind(base + 7, ids.at(parent->second)) : st->bind_null(base + 7));
    SELVANE_TRY(v.degree ? st->bind(base + 8, static_cast<std::int64_t>(*v.degree)) : st->bind_null(base + 8));
    SELVANE_TRY(st->bind(base + 9, v.is_branch_point));
    SELVANE_TRY(st->bind(base + 10, v.path_distance));
    SELVANE_TRY(st->bind_null(base + 11));
    SELVANE_TRY(vertices_.row_bound());
  }
  return {};
}

sql::Result<void> NeuronStore::write_edges(std::int64_t structure_id, const m::Dendrite& tree,
                                           const DrawnIds& ids) {
  std::size_t count = 0;
  for (const m::Edge& e : tree.edges) count += index_.contains(e.vertex1) && index_.contains(e.vertex2);
  edges_.start(count);
  for (const m::Edge& e : tree.edges) {
    auto first = index_.find(e.vertex1);
    auto second = index_.find(e.vertex2);
    if (first == index_.end() || second == index_.end()) continue;
    std::pair<sql::Statement*, int> slot;
    SELVANE_TRY_ASSIGN(slot, edges_.next(*connection_));
    auto [st, base] = slot;
    SELVANE_TRY(st->bind(base + 1, structure_id));
    SELVANE_TRY(st->bind(base + 2, ids.at(first->second)));
    SELVANE_TRY(st->bind(base + 3, ids.at(second->second)));
    SELVANE_TRY(st->bind(base + 4, distance(e.position1, e.position2)));
    SELVANE_TRY(edges_.row_bound());
  }
  return {};
}

sql::Result<void> NeuronStore::write_quadric(std::int64_t structure_id, const char* entity_type,
                                             const m::Mat3& matrix, const m::Eigenvalues& eigenvalues) {
  quadrics_.start(1);
  std::pair<sql::Statement*, int> slot;
  SELVANE_TRY_ASSIGN(slot, quadrics_.next(*connection_));
  auto [st, base] = slot;
  SELVANE_TRY(st->bind(base + 1, entity_type));
  SELVANE_TRY(st->bind(base + 2, std::to_string(structure_id)));
  SELVANE_TRY(bind_matrix(*st, base + 3, matrix));
  for (int k = 0; k < 3; ++k) SELVANE_TRY(st->bind(base + 12 + k, eigenvalues[static_cast<std::size_t>(k)]));
  return quadrics_.row_bound();
}

sql::Result<void> NeuronStore::write_series(std::int64_t structure_id, const analysis::EvolvingQuadricSeries& s) {
  const std::size_t steps = std::min({s.time_steps.size(), s.matrices.size(), s.eigenvalues.size()});
  if (steps == 0) return {};
  persistent_.start(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    std::pair<sql::Statement*, int> slot;
    SELVANE_TRY_ASSIGN(slot, persistent_.next(*connection_));
    auto [st, base] = slot;
    SELVANE_TRY(st->bind(base + 1, structure_id));
    SELVANE_TRY(st->bind(base + 2, s.time_steps[i]));
    SELVANE_TRY(st->bind(base + 3, "complement"));
    SELVANE_TRY(bind_matrix(*st, base + 4, s.matrices[i]));
    for (int k = 0; k < 3; ++k) SELVANE_TRY(st->bind(base + 13 + k, s.eigenvalues[i][static_cast<std::size_t>(k)]));
    SELVANE_TRY(persistent_.row_bound());
  }
  return {};
}

std::expected<void, std::string> NeuronStore::store(const ImportJob& job, const ImportQuadrics& quadrics,
                                                    bool own_savepoint) {
  const std::string& name = job.file.name;
  using Fail = std::unexpected<std::string>;
  std::optional<sql::Transaction> savepoint;
  if (own_savepoint) {
    auto begun = sql::Transaction::begin(*connection_);
    if (!begun) return Fail(fmt::format("Failed to create neuron {}: {}", name, begun.error()));
    savepoint.emplace(std::move(*begun));
  }
  // Violations left by earlier files of the transaction are theirs; this file checks its own below.
  const bool violations_before = connection_->has_deferred_violations();

  // The namesake goes with the file's rows, so a file that fails keeps it.
  if (job.inactive_namesake) (void)delete_neuron(*connection_, *job.inactive_namesake);

  NeuronRecord record;
  record.name = name;
  record.species = job.species;
  record.brain_region = job.brain_region;
  record.source_file = job.file.path;  // "\" is an ordinary file-name character here: kept
  record.metadata = neuron_metadata_text(job);
  record.is_active = true;
  auto neuron_id = insert_neuron(*connection_, record);
  if (!neuron_id) return Fail(fmt::format("Failed to create neuron {}: {}", name, neuron_id.error()));

  // The whole tree; then each compartment. Every write failure fails the file.
  const m::Dendrite& tree = *job.tree;
  auto structure_id = write_structure(*neuron_id, whole_tree_structure_name(name), "full", tree);
  if (!structure_id) return Fail(fmt::format("Failed to create structure for {}: {}", name, structure_id.error()));
  if (auto r = write_vertices(*structure_id, tree, quadrics.ids); !r)
    return Fail(fmt::format("Failed to store vertices for {}: {}", name, r.error()));
  if (auto r = write_edges(*structure_id, tree, quadrics.ids); !r)
    return Fail(fmt::format("Failed to store edges for {}: {}", name, r.error()));
  for (std::size_t k = 0; k < 3; ++k) {
    if (auto r = write_quadric(*structure_id, kSums[k].entity_type, tree.*kSums[k].matrix, quadrics.eigenvalues[k]);
        !r) {
      return Fail(fmt::format("Failed to store {} quadric for {}: {}", kSums[k].label, name, r.error()));
    }
  }
  if (auto r = write_series(*structure_id, quadrics.series); !r)
    return Fail(fmt::format("Failed to store PQ data for {}: {}", name, r.error()));

  for (const ImportCompartment& c : quadrics.compartments) {
    auto id = write_structure(*neuron_id, c.name, c.type, c.tree);
    if (!id) return Fail(fmt::format("Failed to create compartment structure for {}: {}", c.name, id.error()));
    if (auto r = write_vertices(*id, c.tree, c.ids); !r)
      return Fail(fmt::format("Failed to store compartment vertices for {}: {}", c.name, r.error()));
    if (auto r = write_edges(*id, c.tree, c.ids); !r)
      return Fail(fmt::format("Failed to store compartment edges for {}: {}", c.name, r.error()));
    for (std::size_t k = 0; k < 3; ++k) {
      if (auto r = write_quadric(*id, kSums[k].entity_type, c.tree.*kSums[k].matrix, c.eigenvalues[k]); !r) {
        return Fail(
            fmt::format("Failed to store compartment {} quadric for {}: {}", kSums[k].label, c.name, r.error()));
      }
    }
    if (auto r = write_series(*id, c.series); !r)
      return Fail(fmt::format("Failed to store compartment PQ data for {}: {}", c.name, r.error()));
  }
  if (!violations_before && connection_->has_deferred_violations())
    return Fail(fmt::format("Failed to create neuron {}: FOREIGN KEY constraint failed", name));
  if (savepoint) {
    if (auto r = savepoint->commit(); !r) return Fail(fmt::format("Failed to create neuron {}: {}", name, r.error()));
  }
  return {};
}

}  // namespace selvane::desktop
