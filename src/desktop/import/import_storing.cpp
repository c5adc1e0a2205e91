#include "desktop/import/import_storing.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ranges>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/database/neuron_queries.h"
#include "desktop/database/query_support.h"
#include "desktop/database/tree_queries.h"
#include "desktop/structures/tree_records.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

constexpr int kVertexParams = 11;
constexpr int kEdgeParams = 4;
constexpr int kQuadricParams = 14;
constexpr int kPersistentParams = 15;

// The evolving-quadric rows of a new structure id: ids are never reused and the steps of one series
// are distinct, so nothing can be replaced and a plain INSERT stores the same rows as INSERT OR
// REPLACE, without the statement journal that REPLACE keeps. Its groups of rows go without one too
// (kImportGroupFailure): a statement journal would copy every page that each group of 64 rows changes.
constexpr const char* kInsertSeriesSql =
    "INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, "
    "matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, "
    "eigenvalue_3) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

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

namespace {

using Bits = IdBits;
constexpr Bits kIdSpace = Bits{1} << 122;  // the random bits of a version-4 id

// A uniform value in [0, range): 128 random bits, drawn again in the rare case that they fall in the
// incomplete last copy of the range.
class RandomBits {
 public:
  explicit RandomBits(std::size_t values) : bytes_(16 * values) { refill(); }
  Bits below(Bits range) {
    const Bits limit = ~Bits{0} - (~Bits{0} % range + 1) % range;  // the largest multiple of range, less 1
    for (;;) {
      if (next_ + 16 > bytes_.size()) refill();
      Bits x = 0;
      std::memcpy(&x, bytes_.data() + next_, 16);
      next_ += 16;
      if (x <= limit) return x % range;
    }
  }

 private:
  // One read of the system's random source for all the values, rather than one per id.
  void refill() {
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
      const ssize_t got = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    for (std::size_t at = filled; at < bytes_.size(); at += 16) {
      unsigned char raw[16];
      uuid_generate_random(raw);
      std::memcpy(bytes_.data() + at, raw, std::min<std::size_t>(16, bytes_.size() - at));
    }
    next_ = 0;
  }
  std::vector<unsigned char> bytes_;
  std::size_t next_ = 0;
};

// The id of the 122 random bits `r`: the version (4) and the variant (10) set at their places, the
// bits around them in order, so that ids sort as their bits do (lower-case hexadecimal text sorts as
// the bytes do).
void write_id(Bits r, char* out) {
  const Bits id = ((r >> 74) << 80) | (Bits{4} << 76) | (((r >> 62) & 0xFFF) << 64) | (Bits{2} << 62) |
                  (r & ((Bits{1} << 62) - 1));
  unsigned char raw[16];
  for (int k = 0; k < 16; ++k) raw[k] = static_cast<unsigned char>(id >> (8 * (15 - k)));
  char text[37];
  uuid_unparse_lower(raw, text);
  std::memcpy(out, text, 36);
}

}  // namespace

std::vector<IdShare> share_vertex_ids(const std::vector<std::uint64_t>& weights) {
  Bits total = 0;
  for (std::uint64_t w : weights) total += w;
  std::vector<IdShare> shares(weights.size());
  if (total == 0) return shares;
  // kIdSpace * sum / total without overflow: quotient and remainder of kIdSpace / total.
  const Bits quotient = kIdSpace / total, remainder = kIdSpace % total;
  Bits sum = 0, at = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    sum += weights[i];
    const Bits end = quotient * sum + remainder * sum / total;
    shares[i] = {at, end};
    at = end;
  }
  return shares;
}

void draw_vertex_ids(ImportQuadrics& file, const IdShare& share) {
  std::vector<StructureLayout*> structures{&file.whole};
  for (ImportCompartment& c : file.compartments) structures.push_back(&c.rows);
  std::size_t count = 0;
  for (const StructureLayout* s : structures) count += s->vertices.size();
  if (count == 0 || share.end <= share.first) {
    for (StructureLayout* s : structures) s->ids.text.clear();
    if (count == 0) return;
  }
  // Random values of the share, handed out in ascending order along the rows in the order they are
  // written: every index of these random keys then grows in one pass from its first page to its last
  // over the whole import, each page changed in one commit, instead of one pass over the whole index
  // per structure. Which row gets which of the drawn ids is all that the order decides.
  const Bits range = share.end > share.first ? share.end - share.first : kIdSpace;
  const Bits first = share.end > share.first ? share.first : 0;
  RandomBits random(count);
  std::vector<Bits> drawn(count);
  for (Bits& value : drawn) value = first + random.below(range);
  std::sort(drawn.begin(), drawn.end());
  std::size_t next = 0;
  for (StructureLayout* s : structures) {
    s->ids.text.resize(36 * s->vertices.size());
    for (std::size_t i = 0; i < s->vertices.size(); ++i) write_id(drawn[next++], s->ids.text.data() + 36 * i);
  }
}

StructureLayout lay_out_structure(const m::Dendrite& tree, const SumEigenvalues& eigenvalues,
                                  analysis::EvolvingQuadricSeries series) {
  StructureLayout rows;
  rows.num_vertices = static_cast<std::int64_t>(tree.vertices.size());
  rows.num_edges = static_cast<std::int64_t>(tree.edges.size());
  for (const m::Edge& e : tree.edges) rows.total_length += edge_length(e);
  const VertexPositions index = vertex_positions(tree);
  rows.vertices = structure_vertex_rows(tree, index);
  for (const m::Edge& e : tree.edges) {
    auto first = index.find(e.vertex1);
    auto second = index.find(e.vertex2);
    if (first == index.end() || second == index.end()) continue;
    rows.edges.push_back({first->second, second->second, edge_length(e)});
  }
  for (std::size_t k = 0; k < 3; ++k) rows.sums[k] = tree.*kSums[k].matrix;
  rows.eigenvalues = eigenvalues;
  rows.series = std::move(series);
  return rows;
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
      persistent_(kInsertSeriesSql, kPersistentParams, kImportGroupFailure) {}

sql::Result<std::int64_t> NeuronStore::write_structure(std::int64_t neuron_id, const std::string& name,
                                                       const char* type, const StructureLayout& rows) {
  DendriticStructureRecord record = new_structure_record(neuron_id, name);
  record.structure_type = type;
  record.num_vertices = rows.num_vertices;
  record.num_edges = rows.num_edges;
  record.total_length = rows.total_length;
  return insert_structure(*connection_, record);
}

sql::Result<void> NeuronStore::write_vertices(std::int64_t structure_id, const StructureLayout& rows) {
  const auto text = [&ids = rows.ids](std::uint32_t i) { return ids.at(i); };
  return vertices_.insert(*connection_, rows.vertices,
                          [&](sql::Statement& st, int base, const StructureVertexRow& v) {
                            return bind_vertex_row(st, base, structure_id, v, text);
                          });
}

sql::Result<void> NeuronStore::write_edges(std::int64_t structure_id, const StructureLayout& rows) {
  const auto text = [&ids = rows.ids](std::uint32_t i) { return ids.at(i); };
  return edges_.insert(*connection_, rows.edges,
                       [&](sql::Statement& st, int base, const StructureEdgeRow& e) {
                         return bind_edge_row(st, base, structure_id, e, text);
                       });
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

sql::Result<void> NeuronStore::write_series(std::int64_t structure_id,
                                            const analysis::EvolvingQuadricSeries& s) {
  const std::size_t steps = std::min({s.time_steps.size(), s.matrices.size(), s.eigenvalues.size()});
  if (steps == 0) return {};
  return persistent_.insert(*connection_, std::views::iota(std::size_t{0}, steps),
                            [&](sql::Statement& st, int base, std::size_t i) {
                              return bind_complement_series_row(st, base, structure_id, s.time_steps[i],
                                                                s.matrices[i], s.eigenvalues[i]);
                            });
}

std::expected<void, std::string> NeuronStore::store(const ImportJob& job, const ImportQuadrics& quadrics) {
  const std::string& name = job.file.name;
  using Fail = std::unexpected<std::string>;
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
  const StructureLayout& whole = quadrics.whole;
  auto structure_id = write_structure(*neuron_id, whole_tree_structure_name(name), "full", whole);
  if (!structure_id)
    return Fail(fmt::format("Failed to create structure for {}: {}", name, structure_id.error()));
  if (auto r = write_vertices(*structure_id, whole); !r)
    return Fail(fmt::format("Failed to store vertices for {}: {}", name, r.error()));
  if (auto r = write_edges(*structure_id, whole); !r)
    return Fail(fmt::format("Failed to store edges for {}: {}", name, r.error()));
  for (std::size_t k = 0; k < 3; ++k) {
    if (auto r = write_quadric(*structure_id, kSums[k].entity_type, whole.sums[k], whole.eigenvalues[k]);
        !r) {
      return Fail(fmt::format("Failed to store {} quadric for {}: {}", kSums[k].label, name, r.error()));
    }
  }
  if (auto r = write_series(*structure_id, whole.series); !r)
    return Fail(fmt::format("Failed to store PQ data for {}: {}", name, r.error()));

  for (const ImportCompartment& c : quadrics.compartments) {
    auto id = write_structure(*neuron_id, c.name, c.type, c.rows);
    if (!id)
      return Fail(fmt::format("Failed to create compartment structure for {}: {}", c.name, id.error()));
    if (auto r = write_vertices(*id, c.rows); !r)
      return Fail(fmt::format("Failed to store compartment vertices for {}: {}", c.name, r.error()));
    if (auto r = write_edges(*id, c.rows); !r)
      return Fail(fmt::format("Failed to store compartment edges for {}: {}", c.name, r.error()));
    for (std::size_t k = 0; k < 3; ++k) {
      if (auto r = write_quadric(*id, kSums[k].entity_type, c.rows.sums[k], c.rows.eigenvalues[k]); !r) {
        return Fail(fmt::format("Failed to store compartment {} quadric for {}: {}", kSums[k].label, c.name,
                                r.error()));
      }
    }
    if (auto r = write_series(*id, c.rows.series); !r)
      return Fail(fmt::format("Failed to store compartment PQ data for {}: {}", c.name, r.error()));
  }
  if (!violations_before && connection_->has_deferred_violations())
    return Fail(fmt::format("Failed to create neuron {}: FOREIGN KEY constraint failed", name));
  return {};
}

}  // namespace selvane::desktop
