#include "desktop/database/structure_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "analysis/evolving_quadric.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/query_support.h"
#include "desktop/database/tree_queries.h"
#include "morphology/quadric.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// Rows per multi-row statement. One statement opens its table and index cursors once for all its
// rows; beyond a few dozen rows the gain levels off. The widest row has 15 columns, far below
// SQLite's parameter limit.
constexpr int kRowsPerStatement = 64;

constexpr int kVertexParams = 11;
constexpr int kEdgeParams = 4;
constexpr int kQuadricParams = 14;
constexpr int kPersistentParams = 15;

// The ids of a structure's vertex and edge rows lie in ["S-", "S.") ("." follows "-"), so structure 3
// never sees the rows of 31. Both probes walk an index.
constexpr const char* kQuadricProbeSql =
    "SELECT EXISTS (SELECT 1 FROM quadric_matrices WHERE entity_type IN ('vertex', 'edge') AND entity_id >= "
    "?1 || "
    "'-' AND entity_id < ?1 || '.') OR EXISTS (SELECT 1 FROM quadric_matrices WHERE entity_type IN "
    "('structure_node', 'structure_edge', 'structure_y_edge') AND entity_id = ?1)";
constexpr const char* kPersistentProbeSql =
    "SELECT EXISTS (SELECT 1 FROM persistent_quadrics WHERE structure_id = CAST(?1 AS INTEGER))";

// The same statement without "OR REPLACE".
std::string plain_insert(std::string_view upsert_sql) {
  constexpr std::string_view kOrReplace = "OR REPLACE ";
  std::string sql(upsert_sql);
  if (auto at = sql.find(kOrReplace); at != std::string::npos) sql.erase(at, kOrReplace.size());
  return sql;
}

double distance(const m::Vec3& a, const m::Vec3& b) {
  double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Writes the decimal text of a vertex id (as vertex_id_to_string does) and answers its end. At most
// 39 characters.
char* write_vertex_id(char* out, m::VertexId id) {
  if (id <= std::numeric_limits<std::uint64_t>::max()) {
    return std::to_chars(out, out + 20, static_cast<std::uint64_t>(id)).ptr;
  }
  char digits[40];
  int count = 0;
  while (id != 0) {
    digits[count++] = static_cast<char>('0' + static_cast<int>(id % 10));
    id /= 10;
  }
  while (count > 0) *out++ = digits[--count];
  return out;
}

// A row id built on the stack: the structure prefix "S-" followed by vertex ids.
class RowId {
 public:
  RowId(const char* prefix, std::size_t size) {
    std::memcpy(text_, prefix, size);
    end_ = text_ + size;
  }
  RowId(const RowId&) = delete;
  RowId& operator=(const RowId&) = delete;
  RowId& add(m::VertexId id) {
    end_ = write_vertex_id(end_, id);
    return *this;
  }
  RowId& hyphen() {
    *end_++ = '-';
    return *this;
  }
  std::string_view view() const { return {text_, static_cast<std::size_t>(end_ - text_)}; }

 private:
  // Prefix of at most 21 characters, two ids of at most 39 and a hyphen.
  char text_[112];
  char* end_ = text_;
};

sql::Result<void> bind_matrix(sql::Statement& st, int first, const m::Mat3& matrix) {
  for (int i = 0; i < 9; ++i) SELVANE_TRY(st.bind(first + i, matrix[i]));
  return {};
}

// Runs a statement that returns no rows and makes it ready for the next run at once, so no statement
// stays active between runs or after a failure. Bindings are kept: every run binds all of them.
sql::Result<void> run(sql::Statement& st) {
  auto result = st.execute();
  st.rewind();
  return result;
}

sql::Result<sql::Statement*> prepared(sql::Connection& connection, std::optional<sql::Statement>& slot,
                                      const std::string& sql) {
  if (!slot) {
    auto st = connection.prepare(sql);
    if (!st) return std::unexpected(st.error());
    slot.emplace(std::move(*st));
  }
  return &*slot;
}

}  // namespace

RowInserter::RowInserter(std::string single_row_sql, int columns)
    : single_sql_(std::move(single_row_sql)), columns_(columns) {
  many_sql_ = single_sql_.substr(0, single_sql_.rfind("VALUES") + 6);
  std::string row = "(?";
  for (int c = 1; c < columns; ++c) row += ",?";
  row += ")";
  for (int r = 0; r < kRowsPerStatement; ++r) many_sql_ += (r == 0 ? " " : ",") + row;
}

void RowInserter::start(std::size_t rows) {
  grouped_left_ = rows - rows % kRowsPerStatement;
  pending_ = 0;
}

sql::Result<std::pair<sql::Statement*, int>> RowInserter::next(sql::Connection& connection) {
  sql::Statement* st = nullptr;
  if (grouped_left_ > 0) {
    SELVANE_TRY_ASSIGN(st, prepared(connection, many_, many_sql_));
    return std::pair{st, pending_ * columns_};
  }
  SELVANE_TRY_ASSIGN(st, prepared(connection, single_, single_sql_));
  return std::pair{st, 0};
}

sql::Result<void> RowInserter::row_bound() {
  if (grouped_left_ == 0) return run(*single_);
  --grouped_left_;
  if (++pending_ < kRowsPerStatement) return {};
  pending_ = 0;
  return run(*many_);
}

StructureWriter::StructureWriter(sql::Connection& connection)
    : connection_(&connection),
      vertices_(kInsertVertexSql, kVertexParams),
      edges_(kInsertEdgeSql, kEdgeParams),
      quadrics_(plain_insert(kUpsertQuadricSql), kQuadricParams),
      quadrics_replace_(kUpsertQuadricSql, kQuadricParams),
      persistent_(plain_insert(kInsertPersistentQuadricSql), kPersistentParams),
      persistent_replace_(kInsertPersistentQuadricSql, kPersistentParams) {}

sql::Result<std::int64_t> StructureWriter::insert_structure(std::int64_t neuron_id, const m::Dendrite& tree,
                                                            const std::string& name,
                                                            const std::string& type) {
  sql::Statement* st = nullptr;
  SELVANE_TRY_ASSIGN(st, prepared(*connection_, structure_, kInsertStructureSql));
  DendriticStructureRecord r = new_structure_record(neuron_id, name);
  double total_length = 0.0;
  for (const auto& e : tree.edges) total_length += distance(e.position1, e.position2);
  SELVANE_TRY(st->bind_all(
      r.neuron_id, r.name, type, r.root_vertex_id, static_cast<std::int64_t>(tree.vertices.size()),
      static_cast<std::int64_t>(tree.edges.size()), total_length, r.max_branch_order, r.is_visible, r.color));
  SELVANE_TRY(run(*st));
  return connection_->last_insert_rowid();
}

void parents_first_order(const std::vector<m::Vertex>& vertices,
                         const std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash>& index,
                         std::vector<std::size_t>& order, std::vector<char>& visit, std::vector<std::size_t>& chain) {
  order.clear();
  order.reserve(vertices.size());
  visit.assign(vertices.size(), 0);  // 0 new, 1 on the current chain, 2 emitted
  chain.clear();
  for (std::size_t start = 0; start < vertices.size(); ++start) {
    std::size_t at = start;
    while (visit[at] == 0) {
      visit[at] = 1;
      chain.push_back(at);
      const auto& parent = vertices[at].parent;
      if (!parent) break;
      auto found = index.find(*parent);
      if (found == index.end()) break;
      at = found->second;
    }
    while (!chain.empty()) {
      order.push_back(chain.back());
      visit[chain.back()] = 2;
      chain.pop_back();
    }
  }
}

// A compartment lists its attachment vertex after the samples that hang from it.
void StructureWriter::order_parents_first(const std::vector<m::Vertex>& vertices) {
  parents_first_order(vertices, index_, order_, visit_, chain_);
}

sql::Result<void> StructureWriter::insert_vertices(const m::Dendrite& tree) {
  vertices_.start(order_.size());
  for (std::size_t i : order_) {
    const m::Vertex& v = tree.vertices[i];
    std::pair<sql::Statement*, int> slot;
    SELVANE_TRY_ASSIGN(slot, vertices_.next(*connection_));
    auto [st, base] = slot;
    RowId id(prefix_, prefix_size_);
    SELVANE_TRY(st->bind(base + 1, id.add(v.id).view()));
    SELVANE_TRY(st->bind(base + 2, structure_id_));
    SELVANE_TRY(st->bind(base + 3, v.x()));
    SELVANE_TRY(st->bind(base + 4, v.y()));
    SELVANE_TRY(st->bind(base + 5, v.z()));
    SELVANE_TRY(st->bind(base + 6, v.radius));
    if (v.parent && index_.contains(*v.parent)) {
      RowId parent(prefix_, prefix_size_);
      SELVANE_TRY(st->bind(base + 7, parent.add(*v.parent).view()));
    } else {
      SELVANE_TRY(st->bind_null(base + 7));
    }
    SELVANE_TRY(v.degree ? st->bind(base + 8, static_cast<std::int64_t>(*v.degree))
                         : st->bind_null(base + 8));
    SELVANE_TRY(st->bind(base + 9, v.is_branch_point));
    SELVANE_TRY(st->bind(base + 10, v.path_distance));
    SELVANE_TRY(st->bind_null(base + 11));
    SELVANE_TRY(vertices_.row_bound());
    ++vertex_edge_rows_;
  }
  return {};
}

sql::Result<void> StructureWriter::insert_edges(const m::Dendrite& tree) {
  edges_.start(tree.edges.size());
  for (const m::Edge& e : tree.edges) {
    std::pair<sql::Statement*, int> slot;
    SELVANE_TRY_ASSIGN(slot, edges_.next(*connection_));
    auto [st, base] = slot;
    RowId vertex1(prefix_, prefix_size_);
    RowId vertex2(prefix_, prefix_size_);
    SELVANE_TRY(st->bind(base + 1, structure_id_));
    SELVANE_TRY(st->bind(base + 2, vertex1.add(e.vertex1).view()));
    SELVANE_TRY(st->bind(base + 3, vertex2.add(e.vertex2).view()));
    SELVANE_TRY(st->bind(base + 4, distance(e.position1, e.position2)));
    SELVANE_TRY(edges_.row_bound());
    ++vertex_edge_rows_;
  }
  return {};
}

sql::Result<bool> StructureWriter::has_rows(std::optional<sql::Statement>& probe, const char* sql) {
  sql::Statement* st = nullptr;
  SELVANE_TRY_ASSIGN(st, prepared(*connection_, probe, sql));
  SELVANE_TRY(st->bind(1, std::string_view(prefix_, prefix_size_ - 1)));
  auto row = st->step();
  sql::Result<std::int64_t> found = !row   ? sql::Result<std::int64_t>(std::unexpected(row.error()))
                                    : *row ? st->get_int64(0)
                                           : sql::Result<std::int64_t>(0);
  st->rewind();
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

std::expected<std::int64_t, std::string> StructureWriter::store(std::int64_t neuron_id,
                                                                const m::Dendrite& tree,
                                                                const std::string& name,
                                                                const std::string& type) {
  auto structure_id = insert_structure(neuron_id, tree, name, type);
  if (!structure_id)
    return std::unexpected(fmt::format("Failed to create {} structure: {}", name, structure_id.error()));
  structure_id_ = *structure_id;
  char* prefix_end = std::to_chars(prefix_, prefix_ + 20, structure_id_).ptr;
  *prefix_end = '-';
  prefix_size_ = static_cast<std::size_t>(prefix_end - prefix_) + 1;
  const std::string_view structure_text(prefix_, prefix_size_ - 1);

  index_.clear();
  index_.reserve(tree.vertices.size());
  for (std::size_t i = 0; i < tree.vertices.size(); ++i) index_.emplace(tree.vertices[i].id, i);
  order_parents_first(tree.vertices);

  if (auto r = insert_vertices(tree); !r) {
    return std::unexpected(fmt::format("Failed to create {} vertices: {}", name, r.error()));
  }
  if (auto r = insert_edges(tree); !r) {
    return std::unexpected(fmt::format("Failed to create {} edges: {}", name, r.error()));
  }

  struct Summed {
    const char* entity_type;
    const m::Mat3* matrix;
    const char* label;
    m::Eigenvalues eigenvalues{};
  };
  std::array<Summed, 3> sums{Summed{"structure_node", &tree.node_quadric_sum, "node"},
                             Summed{"structure_edge", &tree.complement_quadric_sum, "edge"},
                             Summed{"structure_y_edge", &tree.direction_quadric_sum, "y_edge"}};
  for (Summed& sum : sums) {
    auto eigenvalues = m::symmetric_eigenvalues_3x3(*sum.matrix);
    if (!eigenvalues) {
      return std::unexpected(
          fmt::format("Failed to compute {} eigenvalues: {}", sum.label, eigenvalues.error().display()));
    }
    sum.eigenvalues = *eigenvalues;
  }
  // "vertex" rows in vertex order, "edge" rows in edge order, then the three structure rows.
  auto quadrics = [&]() -> sql::Result<void> {
    bool replace = false;
    SELVANE_TRY_ASSIGN(replace, has_rows(quadric_probe_, kQuadricProbeSql));
    RowInserter& rows = replace ? quadrics_replace_ : quadrics_;
    std::size_t count = sums.size();
    for (const m::Vertex& v : tree.vertices) count += v.node_quadric ? 1 : 0;
    for (const m::Edge& e : tree.edges) count += e.complement_quadric ? 1 : 0;
    rows.start(count);
    auto row = [&](std::string_view entity_type, std::string_view entity_id, const m::Mat3& matrix,
                   const m::Eigenvalues* eigenvalues) -> sql::Result<void> {
      std::pair<sql::Statement*, int> slot;
      SELVANE_TRY_ASSIGN(slot, rows.next(*connection_));
      auto [st, base] = slot;
      SELVANE_TRY(st->bind(base + 1, entity_type));
      SELVANE_TRY(st->bind(base + 2, entity_id));
      SELVANE_TRY(bind_matrix(*st, base + 3, matrix));
      for (int k = 0; k < 3; ++k) {
        SELVANE_TRY(eigenvalues != nullptr
                        ? st->bind(base + 12 + k, (*eigenvalues)[static_cast<std::size_t>(k)])
                        : st->bind_null(base + 12 + k));
      }
      return rows.row_bound();
    };
    // In the tree's vertex order, not the parents-first order of the vertex rows: the quadric rows
    // get their ids in the order the one-row upserts would give them.
    for (const m::Vertex& v : tree.vertices) {
      if (!v.node_quadric) continue;
      RowId id(prefix_, prefix_size_);
      SELVANE_TRY(row("vertex", id.add(v.id).view(), *v.node_quadric, nullptr));
    }
    for (const m::Edge& e : tree.edges) {
      if (!e.complement_quadric) continue;
      RowId id(prefix_, prefix_size_);
      SELVANE_TRY(
          row("edge", id.add(e.vertex1).hyphen().add(e.vertex2).view(), *e.complement_quadric, nullptr));
    }
    for (const Summed& sum : sums)
      SELVANE_TRY(row(sum.entity_type, structure_text, *sum.matrix, &sum.eigenvalues));
    return {};
  };
  if (auto r = quadrics(); !r)
    return std::unexpected(fmt::format("Failed to store {} quadrics: {}", name, r.error()));

  auto series = analysis::evolving_quadric(tree);
  if (!series) return std::unexpected("Failed to compute persistent quadric: " + series.error().display());
  std::size_t steps =
      std::min({series->time_steps.size(), series->matrices.size(), series->eigenvalues.size()});
  auto persistent = [&]() -> sql::Result<void> {
    if (steps == 0) return {};
    bool replace = false;
    SELVANE_TRY_ASSIGN(replace, has_rows(persistent_probe_, kPersistentProbeSql));
    RowInserter& rows = replace ? persistent_replace_ : persistent_;
    rows.start(steps);
    for (std::size_t i = 0; i < steps; ++i) {
      std::pair<sql::Statement*, int> slot;
      SELVANE_TRY_ASSIGN(slot, rows.next(*connection_));
      auto [st, base] = slot;
      SELVANE_TRY(st->bind(base + 1, structure_id_));
      SELVANE_TRY(st->bind(base + 2, series->time_steps[i]));
      SELVANE_TRY(st->bind(base + 3, std::string_view("complement")));
      SELVANE_TRY(bind_matrix(*st, base + 4, series->matrices[i]));
      for (int k = 0; k < 3; ++k) {
        SELVANE_TRY(st->bind(base + 13 + k, series->eigenvalues[i][static_cast<std::size_t>(k)]));
      }
      SELVANE_TRY(rows.row_bound());
    }
    return {};
  };
  if (auto r = persistent(); !r) {
    return std::unexpected(fmt::format("Failed to store {} persistent quadrics: {}", name, r.error()));
  }
  return structure_id_;
}

}  // namespace selvane::desktop
