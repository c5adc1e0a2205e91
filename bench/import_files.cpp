// import_files of generated neurons of 5,000 samples (1,000, and 100 for a quick look) into a new
// database file on 8 worker threads: neurons/s and vertex+edge rows/s. Beside it, the ceiling: the very
// rows the import stored, read back into memory and written by a minimal loop into a new database of
// the same schema with the same statements (64-row inserts, about a million vertex and edge rows per
// transaction), nothing computed. The import's share of the ceiling's rows/s is reported as
// "of ceiling". Bench data goes to a temporary folder. Run: bench_import_files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/schema.h"
#include "desktop/database/statement.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/tree_queries.h"
#include "desktop/database/transaction.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;
using nlohmann::json;

class NoDialogs : public Dialogs {
 public:
  std::optional<std::string> save_file(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> open_file(const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> open_files(const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override { return std::nullopt; }
};

fs::path work_dir() {
  struct Folder {
    fs::path path = fs::temp_directory_path() / ("selvane-bench-import-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

void write_neuron(const fs::path& path, int samples, std::mt19937& random) {
  std::ofstream out(path);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::uniform_int_distribution<int> type_pick(2, 4);
  std::bernoulli_distribution branch(0.05);
  out << "1 1 0 0 0 5 -1\n";
  std::vector<std::array<double, 3>> position{{0, 0, 0}};
  std::vector<int> type{1};
  for (int id = 2; id <= samples; ++id) {
    int parent = id - 1;
    if (id == 2 || branch(random)) parent = std::uniform_int_distribution<int>(1, id - 1)(random);
    const int t = type[parent - 1] == 1 ? type_pick(random) : type[parent - 1];
    auto p = position[parent - 1];
    p = {p[0] + 2 * step(random), p[1] + 2 * step(random) + 1, p[2] + step(random)};
    out << id << ' ' << t << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0.5 " << parent << '\n';
    position.push_back(p);
    type.push_back(t);
  }
}

fs::path generated(int count) {
  const fs::path dir = work_dir() / ("cells" + std::to_string(count));
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  std::mt19937 random(11);
  for (int i = 0; i < count; ++i) write_neuron(dir / ("gen_" + std::to_string(i) + ".swc"), 5000, random);
  return dir;
}

std::int64_t scalar(sql::Connection& c, const char* query) {
  auto st = c.prepare(query);
  if (!st || !*st->step()) return 0;
  return st->get_int64(0).value_or(0);
}

// One stored row, read back as values in column order.
struct Value {
  sql::ColumnType type = sql::ColumnType::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};
using Row = std::vector<Value>;

struct Table {
  Table(const char* select_sql, const char* insert_sql, int column_count)
      : select(select_sql), insert(insert_sql), columns(column_count) {}
  const char* select;  // ?1: the owner's id
  const char* insert;
  int columns;
  std::optional<sql::Statement> reader;
  std::unique_ptr<RowInserter> writer;

  std::vector<Row> read(sql::Connection& c, std::int64_t owner) {
    if (!reader) reader.emplace(std::move(*c.prepare(select)));
    (void)reader->bind(1, owner);
    std::vector<Row> rows;
    while (*reader->step()) {
      Row row(static_cast<std::size_t>(columns));
      for (int k = 0; k < columns; ++k) {
        Value& v = row[static_cast<std::size_t>(k)];
        v.type = reader->column_type(k);
        if (v.type == sql::ColumnType::Integer) v.integer = *reader->get_int64(k);
        if (v.type == sql::ColumnType::Real) v.real = *reader->get_double(k);
        if (v.type == sql::ColumnType::Text) v.text = *reader->get_text(k);
      }
      rows.push_back(std::move(row));
    }
    reader->reset();
    return rows;
  }

  void write(sql::Connection& c, const std::vector<Row>& rows) {
    if (!writer) writer = std::make_unique<RowInserter>(insert, columns);
    writer->start(rows.size());
    for (const Row& row : rows) {
      auto [st, base] = *writer->next(c);
      for (int k = 0; k < columns; ++k) {
        const Value& v = row[static_cast<std::size_t>(k)];
        if (v.type == sql::ColumnType::Integer) (void)st->bind(base + k + 1, v.integer);
        else if (v.type == sql::ColumnType::Real) (void)st->bind(base + k + 1, v.real);
        else if (v.type == sql::ColumnType::Text) (void)st->bind(base + k + 1, std::string_view(v.text));
        else (void)st->bind_null(base + k + 1);
      }
      (void)writer->row_bound();
    }
  }
};

struct StoredStructure {
  std::vector<Row> structure, vertices, edges, quadrics, series;
};
struct StoredNeuron {
  std::vector<Row> neuron;
  std::vector<StoredStructure> structures;
};

// The ceiling: the import's rows written again, neuron by neuron in the same order and with the same
// statements, into a new database of the same schema. Rows are read (untimed) a few neurons at a time.
// Answers the seconds spent writing.
double write_ceiling(const fs::path& source_path, const fs::path& target_path) {
  auto source = sql::Connection::open(source_path.string());
  auto target = init_database(target_path.string());
  (void)target->execute_batch("PRAGMA cache_size = -65536");
  Table neurons{"SELECT name, species, brain_region, source_file, metadata, is_active FROM neurons WHERE id = ?1",
                "INSERT INTO neurons (name, species, brain_region, source_file, metadata, is_active) VALUES (?1, ?2, "
                "?3, ?4, ?5, ?6)",
                6};
  Table structures{"SELECT neuron_id, name, structure_type, root_vertex_id, num_vertices, num_edges, total_length, "
                   "max_branch_order, is_visible, color FROM dendritic_structures WHERE id = ?1",
                   kInsertStructureSql, 10};
  Table vertices{"SELECT id, structure_id, x, y, z, radius, parent_id, degree, is_branch_point, path_distance, swc_type "
                 "FROM vertices WHERE structure_id = ?1 ORDER BY rowid",
                 kInsertVertexSql, 11};
  Table edges{"SELECT structure_id, vertex1_id, vertex2_id, length FROM edges WHERE structure_id = ?1 ORDER BY id",
              kInsertEdgeSql, 4};
  Table quadrics{"SELECT entity_type, entity_id, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, "
                 "matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3 FROM quadric_matrices "
                 "WHERE entity_type IN ('structure_node', 'structure_edge', 'structure_y_edge') AND entity_id = "
                 "CAST(?1 AS TEXT) ORDER BY id",
                 kUpsertQuadricSql, 14};
  Table series{"SELECT structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, "
               "matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3 FROM "
               "persistent_quadrics WHERE structure_id = ?1 ORDER BY id",
               "INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00, matrix_01, "
               "matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, "
               "eigenvalue_2, eigenvalue_3) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
               15};
  std::vector<std::int64_t> neuron_ids;
  {
    auto st = source->prepare("SELECT id FROM neurons ORDER BY id");
    while (*st->step()) neuron_ids.push_back(*st->get_int64(0));
  }
  auto structures_of = source->prepare("SELECT id FROM dendritic_structures WHERE neuron_id = ?1 ORDER BY id");

  double seconds = 0;
  std::optional<sql::Transaction> transaction;
  std::uint64_t rows_in_transaction = 0;
  for (std::size_t first = 0; first < neuron_ids.size(); first += 25) {
    std::vector<StoredNeuron> chunk;
    for (std::size_t i = first; i < std::min(neuron_ids.size(), first + 25); ++i) {
      StoredNeuron n;
      n.neuron = neurons.read(*source, neuron_ids[i]);
      (void)structures_of->bind(1, neuron_ids[i]);
      std::vector<std::int64_t> ids;
      while (*structures_of->step()) ids.push_back(*structures_of->get_int64(0));
      structures_of->reset();
      for (std::int64_t id : ids) {
        n.structures.push_back({structures.read(*source, id), vertices.read(*source, id), edges.read(*source, id),
                                quadrics.read(*source, id), series.read(*source, id)});
      }
      chunk.push_back(std::move(n));
    }
    const auto start = std::chrono::steady_clock::now();
    for (const StoredNeuron& n : chunk) {
      if (!transaction) {
        transaction.emplace(std::move(*sql::Transaction::begin(*target)));
        (void)target->execute_batch("PRAGMA defer_foreign_keys = ON;");
      }
      neurons.write(*target, n.neuron);
      for (const StoredStructure& s : n.structures) {
        structures.write(*target, s.structure);
        vertices.write(*target, s.vertices);
        edges.write(*target, s.edges);
        quadrics.write(*target, s.quadrics);
        series.write(*target, s.series);
        rows_in_transaction += s.vertices.size() + s.edges.size();
      }
      if (rows_in_transaction >= 1'000'000) {
        (void)transaction->commit();
        transaction.reset();
        rows_in_transaction = 0;
      }
    }
    if (first + 25 >= neuron_ids.size() && transaction) {
      (void)transaction->commit();
      transaction.reset();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds;
}

void run_import(benchmark::State& bench, int count) {
  const fs::path cells = generated(count);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  double neurons = 0, vertex_edge_rows = 0, seconds = 0, ceiling_seconds = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    const fs::path dir = work_dir() / "run";
    fs::remove_all(dir);
    fs::create_directories(dir / "xdg");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    NoDialogs dialogs;
    StateObjects objects = create_state_objects(std::make_unique<LoggingState>(
        dir / "logs", selvane::log::FilterHandle{}, std::string("error"), 30u));
    AppState state = objects.view(dialogs);
    (void)set_database_path(state.database, dir / "bench.db");
    { (void)get_connection(state.database); }  // the schema is not part of the import
    const auto loaded = json::parse(
        invoke_command_sync(state, "load_directory", {{"directoryPath", cells.string()}}, nullptr).body);
    json ids = json::array();
    for (const json& f : loaded["files"]) ids.push_back(f["id"]);
    const auto start = std::chrono::steady_clock::now();
    bench.ResumeTiming();

    auto reply = invoke_command_sync(state, "import_files", {{"request", {{"fileIds", ids}}}}, nullptr);

    bench.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto answer = json::parse(reply.body, nullptr, false);
    if (!reply.ok || answer["importedCount"] != count) {
      bench.SkipWithError(reply.body.substr(0, 300).c_str());
      break;
    }
    (void)invoke_command_sync(state, "unload_directory", json::object(), nullptr);
    {
      auto lock = get_connection(state.database);
      auto& c = lock->connection();
      neurons += static_cast<double>(scalar(c, "SELECT COUNT(*) FROM neurons"));
      vertex_edge_rows += static_cast<double>(
          scalar(c, "SELECT (SELECT COUNT(*) FROM vertices) + (SELECT COUNT(*) FROM edges)"));
      (void)c.checkpoint_truncate();
    }
    (void)set_database_path(state.database, dir / "other.db");  // closes the import's connection
    ceiling_seconds += write_ceiling(dir / "bench.db", dir / "ceiling.db");
    bench.ResumeTiming();
  }
  bench.counters["neurons/s"] = neurons / seconds;
  bench.counters["vertex+edge rows/s"] = vertex_edge_rows / seconds;
  bench.counters["ceiling rows/s"] = vertex_edge_rows / ceiling_seconds;
  bench.counters["of ceiling"] = ceiling_seconds / seconds;
}

void BM_ImportFiles100(benchmark::State& bench) { run_import(bench, 100); }
void BM_ImportFiles1000(benchmark::State& bench) { run_import(bench, 1000); }

BENCHMARK(BM_ImportFiles100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportFiles1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
