// import_files of generated neurons (default 100 files of 5,000 samples; --files 300 or 1000 for the
// full runs) into a new database file on 8 worker threads, beside the bare loop: the very rows an import
// stored, read back (untimed) and written by a minimal loop into a new database of the same schema,
// nothing computed. Every import and every loop runs in a fresh process on a fresh database, and the
// rounds alternate (import, loop, import, loop, ...), so neither inherits the other's page cache,
// heap or file-system state. Prints for each run its seconds, its peak resident memory (the process's
// whole life: the folder load before the import included), the bytes it handed to write calls and the
// number of those calls, against the size of the database it wrote; then neurons/s of both and the
// import's share of the loop's speed.
//
// Before and after in one run: build this benchmark from the earlier revision as well and pass it with
// --before; each round then runs the earlier build's import too (before, after, loop), over the same
// files, in a fresh process of that program.
//
// Then the storing choices, each a loop in a fresh process, against one row per statement with the
// default page cache: multi-row statements, page cache of 64 MiB and 1 GiB, groups that keep no
// statement journal, journals in memory, no savepoint per neuron, and rows sorted by key within each
// commit (rows keep their ids: the vertex and edge ids are given, so what is stored is the same).
//
// With --write-path, the storing choices are the import's own in new databases of 4, 8, 16 and 64 KiB
// pages, alternating, --rounds times (after one round of import and loop).
// Run: bench_import_files [--files N] [--samples N] [--rounds N] [--no-choices] [--write-path] [--before
// PATH]
//
// Large files after a failed one: bench_import_files --large [--samples N] [--counts 2,4] [--before PATH]
// For each count, one import_files of that many generated files of N samples (50,000 by default) that
// follow a file failing to be stored (two small files of one name, "a_fail.SWC" and "a_fail.swc": the
// second meets the first's name), against each large file imported alone (a fresh process and database
// each), for this build and the earlier build given; "together/alone" is the one import's time over
// the sum of the large files alone.
// (each program also answers `--run-import CELLS FOLDER FILES`: one import in FOLDER, its figures on
// standard output)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/global_control.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/statement.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "desktop/dispatch.h"
#include "desktop/import/import_pipeline.h"
#include "desktop/import/import_storing.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;
using nlohmann::json;

struct Options {
  int files = 100;
  int samples = 5000;
  int rounds = 2;
  bool choices = true;
  bool write_path = false;
  bool large = false;
  std::vector<int> counts{2, 4};
  std::string before;
};

// One stored value.
struct Value {
  sql::ColumnType type = sql::ColumnType::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};
using Row = std::vector<Value>;  // column 0: the row's id (rowid), then the stored columns

void bind_value(sql::Statement& st, int at, const Value& v) {
  if (v.type == sql::ColumnType::Integer) (void)st.bind(at, v.integer);
  else if (v.type == sql::ColumnType::Real) (void)st.bind(at, v.real);
  else if (v.type == sql::ColumnType::Text) (void)st.bind(at, std::string_view(v.text));
  else (void)st.bind_null(at);
}

struct TableSql {
  const char* select;  // ?1: the owner's id; column 0 the row id
  const char* insert;  // without the id
  const char* insert_with_id;
  int columns;         // without the id
};

const TableSql kNeurons{
    "SELECT id, name, species, brain_region, source_file, metadata, is_active FROM neurons WHERE id = ?1",
    "INSERT INTO neurons (name, species, brain_region, source_file, metadata, is_active) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6)",
    nullptr, 6};
const TableSql kStructures{
    "SELECT id, neuron_id, name, structure_type, root_vertex_id, num_vertices, num_edges, total_length, "
    "max_branch_order, is_visible, color FROM dendritic_structures WHERE neuron_id = ?1 ORDER BY id",
    kInsertStructureSql, nullptr, 10};
const TableSql kVertices{
    "SELECT rowid, id, structure_id, x, y, z, radius, parent_id, degree, is_branch_point, path_distance, swc_type "
    "FROM vertices WHERE structure_id = ?1 ORDER BY rowid",
    kInsertVertexSql,
    "INSERT INTO vertices (rowid, id, structure_id, x, y, z, radius, parent_id, degree, is_branch_point, "
    "path_distance, swc_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
    11};
const TableSql kEdges{
    "SELECT id, structure_id, vertex1_id, vertex2_id, length FROM edges WHERE structure_id = ?1 ORDER BY id",
    kInsertEdgeSql,
    "INSERT INTO edges (id, structure_id, vertex1_id, vertex2_id, length) VALUES (?1, ?2, ?3, ?4, ?5)", 4};
const TableSql kQuadrics{
    "SELECT id, entity_type, entity_id, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, "
    "matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3 FROM quadric_matrices WHERE "
    "entity_type IN ('structure_node', 'structure_edge', 'structure_y_edge') AND entity_id = CAST(?1 AS TEXT) "
    "ORDER BY id",
    "INSERT INTO quadric_matrices (entity_type, entity_id, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, "
    "matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
    nullptr, 14};
const TableSql kSeries{
    "SELECT id, structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, "
    "matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3 FROM "
    "persistent_quadrics WHERE structure_id = ?1 ORDER BY id",
    "INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, "
    "matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, "
    "eigenvalue_3) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
    nullptr, 15};

std::vector<Row> read_rows(sql::Connection& c, std::optional<sql::Statement>& reader, const TableSql& table,
                           std::int64_t owner) {
  if (!reader) reader.emplace(std::move(*c.prepare(table.select)));
  (void)reader->bind(1, owner);
  std::vector<Row> rows;
  while (*reader->step()) {
    Row row(static_cast<std::size_t>(table.columns + 1));
    for (int k = 0; k <= table.columns; ++k) {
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

struct StoredStructure {
  Row structure;
  std::vector<Row> vertices, edges, quadrics, series;
};
struct StoredNeuron {
  Row neuron;
  std::vector<StoredStructure> structures;
  std::size_t vertex_edge_rows = 0;
};

// Reads the neurons of an import's database in id order, a commit's worth at a time.
class NeuronReader {
 public:
  explicit NeuronReader(const fs::path& path) : c_(std::move(*sql::Connection::open_read_only(path.string()))) {
    auto st = c_.prepare("SELECT id FROM neurons ORDER BY id");
    while (*st->step()) ids_.push_back(*st->get_int64(0));
  }
  // The next neurons until they hold `rows` vertex and edge rows; empty at the end.
  std::vector<StoredNeuron> next(std::uint64_t rows) {
    std::vector<StoredNeuron> out;
    std::uint64_t held = 0;
    while (next_ < ids_.size() && held < rows) {
      StoredNeuron n;
      n.neuron = read_rows(c_, neurons_, kNeurons, ids_[next_++]).at(0);
      for (Row& s : read_rows(c_, structures_, kStructures, n.neuron[0].integer)) {
        const std::int64_t id = s[0].integer;
        StoredStructure stored{std::move(s), read_rows(c_, vertices_, kVertices, id),
                               read_rows(c_, edges_, kEdges, id), read_rows(c_, quadrics_, kQuadrics, id),
                               read_rows(c_, series_, kSeries, id)};
        n.vertex_edge_rows += stored.vertices.size() + stored.edges.size();
        n.structures.push_back(std::move(stored));
      }
      held += n.vertex_edge_rows;
      out.push_back(std::move(n));
    }
    return out;
  }

 private:
  sql::Connection c_;
  std::vector<std::int64_t> ids_;
  std::size_t next_ = 0;
  std::optional<sql::Statement> neurons_, structures_, vertices_, edges_, quadrics_, series_;
};

// How the bare loop stores.
struct Choice {
  const char* name;
  std::int64_t cache_kib = 0;  // 0: SQLite's default page cache
  int group_rows = kRowsPerStatement;
  GroupFailure failure = GroupFailure::UndoStatement;
  // Vertex rows sorted by id and edge rows by their ends across each commit, written with their ids;
  // no savepoint per neuron then (its rows are spread over the commit).
  bool sorted = false;
  // Savepoint and statement journals in memory rather than in temporary files.
  bool journals_in_memory = false;
  // Each neuron in a savepoint of the commit's transaction (its changed pages copied first).
  bool savepoint_per_neuron = true;
  // The page size of the new database (0: SQLite's default, 4 KiB).
  int page_size = 0;
};

// A table's writer: rows without their id, or (sorted) with it.
struct TableWriter {
  TableWriter(const TableSql& sql, const Choice& choice, bool with_id)
      : with_id(with_id),
        inserter(with_id ? sql.insert_with_id : sql.insert, sql.columns + (with_id ? 1 : 0), choice.failure,
                 choice.group_rows) {}
  void write(sql::Connection& c, const std::vector<const Row*>& rows) {
    inserter.start(rows.size());
    const int first = with_id ? 0 : 1;
    for (const Row* row : rows) {
      auto [st, base] = *inserter.next(c);
      for (std::size_t k = static_cast<std::size_t>(first); k < row->size(); ++k)
        bind_value(*st, base + static_cast<int>(k) + 1 - first, (*row)[k]);
      if (auto r = inserter.row_bound(); !r) {
        std::fprintf(stderr, "loop: %s\n", r.error().c_str());
        std::exit(2);
      }
    }
  }
  void write(sql::Connection& c, const std::vector<Row>& rows) {
    std::vector<const Row*> list;
    for (const Row& r : rows) list.push_back(&r);
    write(c, list);
  }
  bool with_id;
  RowInserter inserter;
};

// The bare loop: answers the seconds spent writing.
double bare_loop(const fs::path& source, const fs::path& target, const Choice& choice) {
  NeuronReader reader(source);
  if (choice.page_size > 0) {
    // A database's page size is fixed when its first table is written.
    auto empty = sql::Connection::open(target.string());
    (void)empty->execute_batch(fmt::format("PRAGMA page_size = {}; PRAGMA journal_mode = WAL;", choice.page_size));
  }
  auto c = init_database(target.string());
  if (!c) {
    std::fprintf(stderr, "loop: %s\n", c.error().c_str());
    std::exit(2);
  }
  if (choice.cache_kib > 0) (void)c->execute_batch(fmt::format("PRAGMA cache_size = -{}", choice.cache_kib));
  if (choice.journals_in_memory) (void)c->execute_batch("PRAGMA temp_store = MEMORY");
  TableWriter neurons(kNeurons, choice, false), structures(kStructures, choice, false),
      vertices(kVertices, choice, choice.sorted), edges(kEdges, choice, choice.sorted),
      quadrics(kQuadrics, choice, false), series(kSeries, choice, false);
  double seconds = 0;
  for (;;) {
    std::vector<StoredNeuron> batch = reader.next(kDefaultImportCommitRows);
    if (batch.empty()) break;
    const auto start = std::chrono::steady_clock::now();
    auto transaction = sql::Transaction::begin(*c);
    (void)c->execute_batch("PRAGMA defer_foreign_keys = ON;");
    if (!choice.sorted) {
      for (const StoredNeuron& n : batch) {
        std::optional<sql::Transaction> savepoint;
        if (choice.savepoint_per_neuron) savepoint.emplace(std::move(*sql::Transaction::begin(*c)));
        neurons.write(*c, {&n.neuron});
        for (const StoredStructure& s : n.structures) {
          structures.write(*c, {&s.structure});
          vertices.write(*c, s.vertices);
          edges.write(*c, s.edges);
          quadrics.write(*c, s.quadrics);
          series.write(*c, s.series);
        }
        if (savepoint) (void)savepoint->commit();
      }
    } else {
      std::vector<const Row*> all_vertices, all_edges;
      for (const StoredNeuron& n : batch) {
        neurons.write(*c, {&n.neuron});
        for (const StoredStructure& s : n.structures) {
          structures.write(*c, {&s.structure});
          for (const Row& r : s.vertices) all_vertices.push_back(&r);
          for (const Row& r : s.edges) all_edges.push_back(&r);
          quadrics.write(*c, s.quadrics);
          series.write(*c, s.series);
        }
      }
      std::sort(all_vertices.begin(), all_vertices.end(),
                [](const Row* a, const Row* b) { return (*a)[1].text < (*b)[1].text; });
      std::sort(all_edges.begin(), all_edges.end(), [](const Row* a, const Row* b) {
        return (*a)[2].text != (*b)[2].text ? (*a)[2].text < (*b)[2].text : (*a)[3].text < (*b)[3].text;
      });
      vertices.write(*c, all_vertices);
      edges.write(*c, all_edges);
    }
    if (auto r = transaction->commit(); !r) {
      std::fprintf(stderr, "loop commit: %s\n", r.error().c_str());
      std::exit(2);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds;
}

// The import command on a fresh state: answers its figures (the folder load before it is not timed).
std::string import_once(const fs::path& cells, const fs::path& dir, const fs::path& db, int files) {
  fs::create_directories(dir / "xdg");
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  selvane::bench::BenchApp app(dir / "logs");
  (void)set_database_path(app.state->database, db);
  { (void)get_connection(app.state->database); }  // the schema is not part of the import
  const auto loaded =
      json::parse(invoke_command_sync(*app.state, "load_directory", {{"directoryPath", cells.string()}}, nullptr).body);
  json ids = json::array();
  for (const json& f : loaded["files"]) ids.push_back(f["id"]);
  const auto written = selvane::bench::write_counters();
  const auto start = std::chrono::steady_clock::now();
  auto reply = invoke_command_sync(*app.state, "import_files", {{"request", {{"fileIds", ids}}}}, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto answer = json::parse(reply.body, nullptr, false);
  if (!reply.ok || answer.value("importedCount", 0) != files) {
    std::fprintf(stderr, "import: %s\n", reply.body.substr(0, 300).c_str());
    std::exit(2);
  }
  return run_line(seconds, written, db);
}

using selvane::bench::describe_run;
using selvane::bench::load_average;
using selvane::bench::RunFigures;
using selvane::bench::run_in_child;
using selvane::bench::run_line;

bool sample_count_given(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--samples") return true;
  }
  return false;
}

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto number = [&](int& out) {
      if (i + 1 < argc) out = std::max(1, std::atoi(argv[++i]));
    };
    if (arg == "--files") number(o.files);
    else if (arg == "--samples") number(o.samples);
    else if (arg == "--rounds") number(o.rounds);
    else if (arg == "--no-choices") o.choices = false;
    else if (arg == "--write-path") o.write_path = true;
    else if (arg == "--before" && i + 1 < argc) o.before = argv[++i];
    else if (arg == "--large")
      o.large = true;
    else if (arg == "--counts" && i + 1 < argc) {
      o.counts.clear();
      for (std::string_view rest = argv[++i]; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        if (int n = std::atoi(std::string(rest.substr(0, comma)).c_str()); n > 0) o.counts.push_back(n);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    }
  }
  if (o.large && !sample_count_given(argc, argv)) o.samples = 50000;
  return o;
}

// One import of every file of `cells` by `program` (empty: this build), in a fresh process; `stored`
// is the number of files it must store.
std::optional<RunFigures> import_run(const std::string& program, const fs::path& cells, int stored,
                                     const fs::path& dir) {
  std::optional<RunFigures> run;
  if (program.empty())
    run = run_in_child([&] { return import_once(cells, dir, dir / "import.db", stored); });
  else
    run = selvane::bench::run_program(program,
                                      {"--run-import", cells.string(), dir.string(), std::to_string(stored)});
  fs::remove_all(dir);
  return run;
}

int compare_large(const Options& o) {
  std::printf(
      "import_files of several generated files of %d samples after a file that fails, against each alone; 8 "
      "worker threads; each run a fresh process and database\n",
      o.samples);
  const selvane::bench::TempFolder folder("import-large");
  const int most = *std::max_element(o.counts.begin(), o.counts.end());
  std::vector<fs::path> large;
  for (int i = 0; i < most; ++i) {
    large.push_back(folder.path() / fmt::format("gen_{}.swc", i));
    std::mt19937 random(static_cast<unsigned>(1000 + i));
    selvane::bench::write_neuron_swc(large.back(), o.samples, random);
  }
  auto place = [](const fs::path& file, const fs::path& dir) {
    fs::create_directories(dir);
    selvane::bench::place_file(file, dir / file.filename());
  };
  // Each large file alone, in a folder of its own.
  std::vector<fs::path> alone;
  for (int i = 0; i < most; ++i) {
    alone.push_back(folder.path() / fmt::format("alone{}", i));
    place(large[static_cast<std::size_t>(i)], alone.back());
  }
  // The large files after the two small files of one name, which sort before them.
  std::vector<fs::path> together;
  for (int count : o.counts) {
    together.push_back(folder.path() / fmt::format("together{}", count));
    const char* small = "1 1 0 0 0 1 -1\n2 3 1 0 0 0.5 1\n3 3 2 1 0 0.5 2\n";
    for (const char* name : {"a_fail.SWC", "a_fail.swc"}) {
      fs::create_directories(together.back());
      std::ofstream(together.back() / name) << small;
    }
    for (int i = 0; i < count; ++i) place(large[static_cast<std::size_t>(i)], together.back());
  }
  std::vector<std::string> builds{""};
  if (!o.before.empty()) builds.push_back(o.before);
  return selvane::bench::compare_together_alone(
      builds, o.counts,
      [&](const std::string& build, std::size_t i) {
        return import_run(build, alone[i], 1, folder.path() / "run");
      },
      // The first small file is stored, its namesake fails.
      [&](const std::string& build, std::size_t n) {
        return import_run(build, together[n], o.counts[n] + 1, folder.path() / "run");
      },
      [&](int count) { return fmt::format("{} x {} samples after a failed file", count, o.samples); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--run-import") {
    const fs::path dir = argv[3];
    const std::string line = import_once(argv[2], dir, dir / "import.db", std::atoi(argv[4]));
    std::printf("%s\n", line.c_str());
    return 0;
  }
  const Options o = read_options(argc, argv);
  if (o.large) return compare_large(o);
  const selvane::bench::TempFolder folder("import-files");
  const fs::path cells = selvane::bench::write_generated_cells(folder.path(), o.files, o.samples, 11);
  std::printf("import_files, %d files of %d samples, 8 worker threads; each run a fresh process and database\n",
              o.files, o.samples);
  std::fflush(stdout);

  // The import's own storing choices, for the loop beside it.
  const Choice as_import{"as the import stores", kImportPageCacheKib, kRowsPerStatement, kImportGroupFailure,
                         false, true, false};
  const fs::path reference = folder.path() / "reference.db";
  double import_seconds = 0, loop_seconds = 0, before_seconds = 0;
  int runs = 0;
  for (int round = 1; round <= (o.write_path ? 1 : o.rounds); ++round) {
    const fs::path run = folder.path() / fmt::format("run{}", round);
    std::optional<RunFigures> earlier;
    if (!o.before.empty()) {
      earlier = selvane::bench::run_program(
          o.before, {"--run-import", cells.string(), (run / "before").string(), std::to_string(o.files)});
      if (!earlier) {
        std::printf("round %d: the earlier build failed\n", round);
        return 1;
      }
      std::printf("round %d, load %s: %s\n", round, load_average().c_str(), describe_run("before", *earlier, o.files).c_str());
      std::fflush(stdout);
      fs::remove_all(run / "before");
    }
    const fs::path db = round == 1 ? reference : run / "import.db";
    const std::string load_at_import = load_average();
    auto imported = run_in_child([&] { return import_once(cells, run, db, o.files); });
    const std::string load_at_loop = load_average();
    auto looped = run_in_child([&] {
      const auto written = selvane::bench::write_counters();
      const double seconds = bare_loop(reference, run / "loop.db", as_import);
      return run_line(seconds, written, run / "loop.db");
    });
    if (!imported || !looped) {
      std::printf("round %d failed\n", round);
      return 1;
    }
    std::printf("round %d, load %s: %s\n", round, load_at_import.c_str(), describe_run("import", *imported, o.files).c_str());
    std::printf("round %d, load %s: %s\n", round, load_at_loop.c_str(), describe_run("bare loop", *looped, o.files).c_str());
    std::printf("round %d: import/loop %.2f%s\n", round, looped->seconds / imported->seconds,
                earlier ? fmt::format(", before/loop {:.2f}", looped->seconds / earlier->seconds).c_str() : "");
    std::fflush(stdout);
    import_seconds += imported->seconds;
    loop_seconds += looped->seconds;
    if (earlier) before_seconds += earlier->seconds;
    ++runs;
    fs::remove(run / "loop.db");
    fs::remove(run / "loop.db-wal");
    fs::remove(run / "loop.db-shm");
    if (round > 1) fs::remove_all(run);
  }
  std::printf("mean: import %.2f neurons/s, bare loop %.2f neurons/s, import/loop %.2f\n",
              runs * o.files / import_seconds, runs * o.files / loop_seconds, loop_seconds / import_seconds);
  if (before_seconds > 0)
    std::printf("mean: before %.2f neurons/s, before/loop %.2f\n", runs * o.files / before_seconds,
                loop_seconds / before_seconds);

  if (!o.choices && !o.write_path) return 0;
  const Choice choices[] = {
      {"one row per statement, default cache", 0, 1},
      {"64-row statements, default cache", 0, kRowsPerStatement},
      {"64-row statements, 64 MiB cache", 64 << 10, kRowsPerStatement},
      {"64-row statements, 1 GiB cache", 1 << 20, kRowsPerStatement},
      {"one row per statement, 1 GiB cache", 1 << 20, 1},
      {"64-row statements without statement journal, 1 GiB cache", 1 << 20, kRowsPerStatement,
       GroupFailure::CallerRollsBack},
      {"64-row, 1 GiB cache, rows sorted by key within each commit", 1 << 20, kRowsPerStatement,
       GroupFailure::UndoStatement, true},
      {"64-row, 1 GiB cache, journals in memory", 1 << 20, kRowsPerStatement, GroupFailure::UndoStatement, false,
       true},
      {"64-row without statement journal, 1 GiB cache, journals in memory", 1 << 20, kRowsPerStatement,
       GroupFailure::CallerRollsBack, false, true},
      {"64-row without statement journal, 1 GiB cache, no savepoint per neuron", 1 << 20, kRowsPerStatement,
       GroupFailure::CallerRollsBack, false, false, false},
  };
  // The write path: the import's own choices in databases of other page sizes.
  auto pages = [&](const char* name, int page_size) {
    Choice choice = as_import;
    choice.name = name;
    choice.page_size = page_size;
    return choice;
  };
  const Choice write_path[] = {
      pages("as the import stores, 4 KiB pages", 4096),
      pages("as the import stores, 8 KiB pages", 8192),
      pages("as the import stores, 16 KiB pages", 16384),
      pages("as the import stores, 64 KiB pages", 65536),
  };
  std::printf("\nstoring choices (bare loop, the rows of the first import; ratio to the first line)\n");
  std::optional<double> baseline;
  int n = 0;
  auto measure = [&](const Choice& choice) {
    const fs::path target = folder.path() / fmt::format("choice{}.db", n++);
    const std::string load = load_average();
    auto run = run_in_child([&] {
      const auto written = selvane::bench::write_counters();
      const double seconds = bare_loop(reference, target, choice);
      return run_line(seconds, written, target);
    });
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target.string() + suffix, ec);
    if (!run) {
      std::printf("%-62s failed\n", choice.name);
      return;
    }
    if (!baseline) baseline = run->seconds;
    std::printf("%-62s x%.2f, load %s: %s\n", choice.name, *baseline / run->seconds, load.c_str(),
                describe_run("", *run, o.files).c_str());
    std::fflush(stdout);
  };
  if (o.write_path) {
    for (int round = 0; round < o.rounds; ++round) {
      for (const Choice& choice : write_path) measure(choice);
    }
    return 0;
  }
  for (const Choice& choice : choices) measure(choice);
  return 0;
}
