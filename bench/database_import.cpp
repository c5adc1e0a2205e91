// Storing neurons with import_swc_files_to_db, into a fresh database file each run: every real
// reconstruction of ../shared/data, and 100 generated neurons of 5,000 samples. Reports files/s,
// vertex+edge rows/s and all rows/s.
//
// Then generated neurons of 5,000 samples (1,000 by default) beside the bare loop: the very rows the
// import stores (laid out by prepare_structure_rows, untimed, a few dozen files at a time) inserted
// by a plain loop into a new database of the same schema, with the same pragmas and statements
// (multi-row inserts, about a million vertex and edge rows per transaction), nothing read, computed or
// checked. Every import and every loop runs in a fresh process on a fresh database, alternating, on 8
// worker threads; each prints its seconds, peak resident memory, the bytes handed to write calls and
// their number against the database's size. "import/loop" is the import's share of the loop's speed.
// With --before (this benchmark built from an earlier revision), each round runs that build's import
// first. For a run on fewer cores, start the program under `taskset`.
// Run: bench_database_import [--files N] [--rounds N] [--before PATH] [--only-comparison]
//
// Large files: bench_database_import --large [--samples 50000,150000] [--counts 2,4] [--before PATH]...
// For each size and count, that many generated files of that many samples stored by one import
// against each of them stored alone (a fresh process and database each), for this build and for each
// earlier build given; "together/alone" is the one import's time over the sum of the files alone.
// (each program also answers `--run-import FOLDER FILES DIR`: one import of the first FILES generated files
// of FOLDER into a new database in DIR, its figures on standard output)
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/statement.h"
#include "desktop/database/structure_rows.h"
#include "desktop/database/structure_writer.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "desktop/dispatch.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"

namespace {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using namespace selvane::desktop;
using selvane::bench::BenchApp;

const selvane::bench::TempFolder& folder() {
  static const selvane::bench::TempFolder f("db-import");
  return f;
}

// `count` generated files of 5,000 samples in `dir`, "gen_0.swc" on, written when missing.
std::vector<std::string> generated_files(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::mt19937 random(12345);
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    const fs::path file = dir / fmt::format("gen_{}.swc", i);
    if (!fs::exists(file)) selvane::bench::write_neuron_swc(file, 5000, random);
    list.push_back(file.string());
  }
  return list;
}

std::vector<std::string> real_files() {
  std::vector<fs::path> found;
  (void)m::collect_swc_files(SELVANE_DATA_DIR, true, found);
  std::vector<std::string> list;
  for (const auto& f : found) list.push_back(f.string());
  return list;
}

std::int64_t scalar(sql::Connection& c, const char* query) {
  auto st = c.prepare(query);
  if (!st || !*st->step()) return 0;
  return st->get_int64(0).value_or(0);
}

constexpr const char* kRowCounts =
    "SELECT (SELECT COUNT(*) FROM neurons) || ' ' || (SELECT COUNT(*) FROM dendritic_structures) || ' ' || "
    "(SELECT COUNT(*) FROM vertices) || ' ' || (SELECT COUNT(*) FROM edges) || ' ' || "
    "(SELECT COUNT(*) FROM quadric_matrices) || ' ' || (SELECT COUNT(*) FROM persistent_quadrics)";

std::string row_counts(sql::Connection& c) {
  auto st = c.prepare(kRowCounts);
  if (!st || !*st->step()) return "";
  return st->get_text(0).value_or("");
}

// One file's rows as the import lays them out: the whole tree, then each compartment present.
struct FileRows {
  std::string name;
  std::string path;
  std::vector<StructureRows> structures;
};

FileRows file_rows(const std::string& path) {
  FileRows file{m::neuron_name_from_path(path), path, {}};
  auto whole = m::load_swc_dendrite(path);
  auto neuron = m::neuron_from_swc_file(path);
  if (!whole || !neuron) return file;
  file.structures.push_back(prepare_structure_rows(*whole, "full", "full"));
  if (auto samples = m::parse_swc_file(path)) give_sample_types(file.structures.back().vertices, *samples);
  if (neuron->soma) file.structures.push_back(prepare_structure_rows(*neuron->soma, "soma", "soma"));
  if (neuron->axon) file.structures.push_back(prepare_structure_rows(*neuron->axon, "axon", "axon"));
  if (neuron->basal_dendrite)
    file.structures.push_back(prepare_structure_rows(*neuron->basal_dendrite, "basal", "basal_dendrite"));
  if (neuron->apical_dendrite)
    file.structures.push_back(prepare_structure_rows(*neuron->apical_dendrite, "apical", "apical_dendrite"));
  return file;
}

void bind_matrix(sql::Statement& st, int first, const m::Mat3& matrix) {
  for (int i = 0; i < 9; ++i) (void)st.bind(first + i, matrix[static_cast<std::size_t>(i)]);
}

// The rows of `files` written by a plain loop into a new database at `path`; answers the seconds spent
// writing and leaves the row counts in `counts`.
double bare_loop(const std::vector<std::string>& files, const fs::path& path, std::string& counts) {
  auto c = init_database(path.string());
  if (!c) return 0;
  (void)c->execute_batch("PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY");
  RowInserter neurons(
      "INSERT INTO neurons (name, species, brain_region, source_file, metadata, is_active) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      6);
  RowInserter structures(kInsertStructureSql, 10);
  // Groups of rows as the import writes them: without a statement journal.
  constexpr GroupFailure groups = GroupFailure::CallerRollsBack;
  RowInserter vertices(kInsertVertexSql, 11, groups);
  RowInserter edges(kInsertEdgeSql, 4, groups);
  // The plain INSERTs the import uses for a structure id that has no rows yet.
  RowInserter quadrics(
      "INSERT INTO quadric_matrices (entity_type, entity_id, matrix_00, matrix_01, matrix_02, matrix_10, "
      "matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      14, groups);
  RowInserter series(
      "INSERT INTO persistent_quadrics (structure_id, time_step, quadric_mode, matrix_00, matrix_01, "
      "matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, "
      "eigenvalue_2, eigenvalue_3) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      15, groups);
  const std::optional<std::string> none;
  std::optional<sql::Transaction> transaction;
  std::uint64_t rows_in_transaction = 0;
  double seconds = 0;
  constexpr std::size_t kChunk = 32;
  for (std::size_t first = 0; first < files.size(); first += kChunk) {
    std::vector<FileRows> chunk(std::min(kChunk, files.size() - first));
    tbb::parallel_for(std::size_t{0}, chunk.size(),
                      [&](std::size_t i) { chunk[i] = file_rows(files[first + i]); });
    const auto start = std::chrono::steady_clock::now();
    for (FileRows& file : chunk) {
      if (!transaction) {
        transaction.emplace(std::move(*sql::Transaction::begin(*c)));
        (void)c->execute_batch("PRAGMA defer_foreign_keys = ON;");
      }
      neurons.start(1);
      auto [neuron_st, n] = *neurons.next(*c);
      (void)neuron_st->bind_all(file.name, none, none, file.path, none, true);
      (void)neurons.row_bound();
      const std::int64_t neuron_id = c->last_insert_rowid();
      for (StructureRows& r : file.structures) {
        structures.start(1);
        auto [structure_st, s] = *structures.next(*c);
        (void)structure_st->bind_all(neuron_id, r.name, r.type, r.root_vertex_id, r.num_vertices, r.num_edges,
                                     r.total_length, r.max_branch_order, true, "#4682b4");
        (void)structures.row_bound();
        const std::int64_t id = c->last_insert_rowid();
        r.texts.set_structure(id);
        vertices.start(r.vertices.size());
        for (const StructureVertexRow& v : r.vertices) {
          auto [st, b] = *vertices.next(*c);
          (void)st->bind_unowned(b + 1, r.texts[v.id]);
          (void)st->bind(b + 2, id);
          (void)st->bind(b + 3, v.x);
          (void)st->bind(b + 4, v.y);
          (void)st->bind(b + 5, v.z);
          (void)st->bind(b + 6, v.radius);
          (void)(v.parent != StructureTexts::kNone ? st->bind_unowned(b + 7, r.texts[v.parent])
                                                   : st->bind_null(b + 7));
          (void)st->bind(b + 8, v.degree);
          (void)st->bind(b + 9, v.is_branch_point);
          (void)st->bind(b + 10, v.path_distance);
          (void)st->bind(b + 11, v.swc_type);
          (void)vertices.row_bound();
        }
        edges.start(r.edges.size());
        for (const StructureEdgeRow& e : r.edges) {
          auto [st, b] = *edges.next(*c);
          (void)st->bind(b + 1, id);
          (void)st->bind_unowned(b + 2, r.texts[e.vertex1]);
          (void)st->bind_unowned(b + 3, r.texts[e.vertex2]);
          (void)st->bind(b + 4, e.length);
          (void)edges.row_bound();
        }
        quadrics.start(r.quadrics.size());
        for (const StructureQuadricRow& q : r.quadrics) {
          auto [st, b] = *quadrics.next(*c);
          (void)st->bind(b + 1, q.entity_type);
          (void)st->bind_unowned(b + 2,
                                 q.entity == StructureTexts::kNone ? r.texts.structure() : r.texts[q.entity]);
          bind_matrix(*st, b + 3, q.matrix);
          for (int k = 0; k < 3; ++k) {
            (void)(q.eigenvalues ? st->bind(b + 12 + k, (*q.eigenvalues)[static_cast<std::size_t>(k)])
                                 : st->bind_null(b + 12 + k));
          }
          (void)quadrics.row_bound();
        }
        series.start(r.series.size());
        for (const StructureSeriesRow& step : r.series) {
          auto [st, b] = *series.next(*c);
          (void)st->bind(b + 1, id);
          (void)st->bind(b + 2, step.time_step);
          (void)st->bind(b + 3, "complement");
          bind_matrix(*st, b + 4, step.matrix);
          for (int k = 0; k < 3; ++k)
            (void)st->bind(b + 13 + k, step.eigenvalues[static_cast<std::size_t>(k)]);
          (void)series.row_bound();
        }
        rows_in_transaction += r.vertices.size() + r.edges.size();
      }
      if (rows_in_transaction >= 1'000'000) {
        (void)transaction->commit();
        transaction.reset();
        rows_in_transaction = 0;
      }
    }
    if (first + kChunk >= files.size() && transaction) {
      (void)transaction->commit();
      transaction.reset();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  counts = row_counts(*c);
  return seconds;
}

void run_import(benchmark::State& bench, const std::vector<std::string>& files) {
  const fs::path dir = folder().path() / "runs";
  double stored = 0, vertex_edge_rows = 0, all_rows = 0, database_bytes = 0, seconds = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir / "xdg");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    BenchApp app(dir / "logs");
    (void)set_database_path(app.state->database, dir / "bench.db");
    { (void)get_connection(app.state->database); }  // schema creation is not part of the import
    const auto start = std::chrono::steady_clock::now();
    bench.ResumeTiming();

    auto reply = invoke_command_sync(*app.state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);

    bench.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!reply.ok) {
      bench.SkipWithError(reply.body.substr(0, 300).c_str());
      break;
    }
    auto lock = get_connection(app.state->database);
    auto& c = lock->connection();
    stored += static_cast<double>(scalar(c, "SELECT COUNT(*) FROM neurons"));
    const auto ve = static_cast<double>(
        scalar(c, "SELECT (SELECT COUNT(*) FROM vertices) + (SELECT COUNT(*) FROM edges)"));
    vertex_edge_rows += ve;
    all_rows +=
        ve + static_cast<double>(scalar(c,
                                        "SELECT (SELECT COUNT(*) FROM neurons) + (SELECT COUNT(*) FROM "
                                        "dendritic_structures) + (SELECT COUNT(*) FROM quadric_matrices) "
                                        "+ (SELECT COUNT(*) FROM persistent_quadrics)"));
    (void)c.checkpoint_truncate();
    std::error_code ec;
    database_bytes = static_cast<double>(fs::file_size(dir / "bench.db", ec));
    bench.ResumeTiming();
  }
  bench.counters["database MiB"] = database_bytes / (1024.0 * 1024.0);
  bench.counters["files/s"] = stored / seconds;
  bench.counters["vertex+edge rows/s"] = vertex_edge_rows / seconds;
  bench.counters["all rows/s"] = all_rows / seconds;
}

void BM_ImportRealFiles(benchmark::State& bench) { run_import(bench, real_files()); }
void BM_ImportGenerated100(benchmark::State& bench) {
  run_import(bench, generated_files(folder().path() / "generated", 100));
}

BENCHMARK(BM_ImportRealFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportGenerated100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One import of `files` into a new database in `dir` on 8 worker threads: its figures.
std::string import_once(const std::vector<std::string>& files, const fs::path& dir) {
  fs::create_directories(dir / "xdg");
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  BenchApp app(dir / "logs");
  const fs::path db = dir / "import.db";
  (void)set_database_path(app.state->database, db);
  { (void)get_connection(app.state->database); }  // schema creation is not part of the import
  const auto written = selvane::bench::write_counters();
  const auto start = std::chrono::steady_clock::now();
  auto reply = invoke_command_sync(*app.state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
  if (!reply.ok || answer.value("importedCount", 0) != static_cast<int>(files.size())) {
    std::fprintf(stderr, "import: %s\n", reply.body.substr(0, 300).c_str());
    std::exit(2);
  }
  return selvane::bench::run_line(seconds, written, db);
}

// The bare loop of the same rows on 8 worker threads (they lay the rows out, untimed): its figures.
std::string loop_once(const std::vector<std::string>& files, const fs::path& dir) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  const fs::path db = dir / "loop.db";
  std::string counts;
  const auto written = selvane::bench::write_counters();
  const double seconds = bare_loop(files, db, counts);
  return selvane::bench::run_line(seconds, written, db);
}

int compare(int files_count, int rounds, const std::string& before) {
  using selvane::bench::describe_run;
  using selvane::bench::load_average;
  const fs::path generated = folder().path() / "generated";
  const std::vector<std::string> files = generated_files(generated, files_count);
  std::printf(
      "import_swc_files_to_db, %d generated files of 5,000 samples, 8 worker threads; each run a fresh "
      "process and database\n",
      files_count);
  double import_seconds = 0, loop_seconds = 0;
  for (int round = 1; round <= rounds; ++round) {
    const fs::path dir = folder().path() / fmt::format("round{}", round);
    if (!before.empty()) {
      const std::string load = load_average();
      auto earlier = selvane::bench::run_program(
          before,
          {"--run-import", generated.string(), std::to_string(files_count), (dir / "before").string()});
      if (!earlier) {
        std::printf("round %d: the earlier build failed\n", round);
        return 1;
      }
      std::printf("round %d, load %s: %s\n", round, load.c_str(),
                  describe_run("before", *earlier, files_count).c_str());
      std::fflush(stdout);
      fs::remove_all(dir / "before");
    }
    const std::string load_import = load_average();
    auto imported = selvane::bench::run_in_child([&] { return import_once(files, dir / "import"); });
    fs::remove_all(dir / "import");
    const std::string load_loop = load_average();
    auto looped = selvane::bench::run_in_child([&] { return loop_once(files, dir); });
    fs::remove_all(dir);
    if (!imported || !looped) {
      std::printf("round %d failed\n", round);
      return 1;
    }
    std::printf("round %d, load %s: %s\n", round, load_import.c_str(),
                describe_run("import", *imported, files_count).c_str());
    std::printf("round %d, load %s: %s\n", round, load_loop.c_str(),
                describe_run("bare loop", *looped, files_count).c_str());
    std::printf("round %d: import/loop %.2f\n", round, looped->seconds / imported->seconds);
    std::fflush(stdout);
    import_seconds += imported->seconds;
    loop_seconds += looped->seconds;
  }
  std::printf("mean: import/loop %.2f\n", loop_seconds / import_seconds);
  return 0;
}

// `count` generated files of `samples` samples in `dir`, "gen_0.swc" on (the names `--run-import`
// takes), each drawn from a seed of its own; written when missing.
std::vector<std::string> large_files(const fs::path& dir, int samples, int count) {
  fs::create_directories(dir);
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    const fs::path file = dir / fmt::format("gen_{}.swc", i);
    if (!fs::exists(file)) {
      std::mt19937 random(static_cast<unsigned>(1000 + i));
      selvane::bench::write_neuron_swc(file, samples, random);
    }
    list.push_back(file.string());
  }
  return list;
}

// One import of the first `count` files of `folder` by `program` (empty: this build), in a fresh process.
std::optional<selvane::bench::RunFigures> import_run(const std::string& program, const fs::path& folder,
                                                     int count, const fs::path& dir) {
  std::optional<selvane::bench::RunFigures> run;
  if (program.empty()) {
    const auto files = generated_files(folder, count);
    run = selvane::bench::run_in_child([&] { return import_once(files, dir); });
  } else {
    run = selvane::bench::run_program(program,
                                      {"--run-import", folder.string(), std::to_string(count), dir.string()});
  }
  fs::remove_all(dir);
  return run;
}

std::vector<int> number_list(const std::string& text) {
  std::vector<int> list;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    if (end > start) list.push_back(std::atoi(text.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return list;
}

int compare_large(const std::vector<int>& sizes, const std::vector<int>& counts,
                  const std::vector<std::string>& builds) {
  std::printf(
      "import_swc_files_to_db of several large generated files at once against each alone; 8 worker "
      "threads; each run a fresh process and database\n");
  for (int samples : sizes) {
    const int most = *std::max_element(counts.begin(), counts.end());
    const fs::path together = folder().path() / fmt::format("large{}", samples);
    const auto files = large_files(together, samples, most);
    // Each file alone, as the first file of a folder of its own.
    std::vector<fs::path> alone;
    for (int i = 0; i < most; ++i) {
      const fs::path dir = folder().path() / fmt::format("alone{}_{}", samples, i);
      fs::create_directories(dir);
      selvane::bench::place_file(files[static_cast<std::size_t>(i)], dir / "gen_0.swc");
      alone.push_back(dir);
    }
    const int failed = selvane::bench::compare_together_alone(
        builds, counts,
        [&](const std::string& build, std::size_t i) {
          return import_run(build, alone[i], 1, folder().path() / "run");
        },
        [&](const std::string& build, std::size_t n) {
          return import_run(build, together, counts[n], folder().path() / "run");
        },
        [&](int count) { return fmt::format("{} x {} samples", count, samples); });
    if (failed != 0) return failed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--run-import") {
    const auto files = generated_files(argv[2], std::atoi(argv[3]));
    std::printf("%s\n", import_once(files, argv[4]).c_str());
    return 0;
  }
  int files = 1000, rounds = 1;
  bool only_comparison = false, large = false;
  std::string before;
  std::vector<std::string> earlier_builds;
  std::vector<int> sizes{50000, 150000}, counts{2, 4};
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc)
      files = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--before" && i + 1 < argc) {
      before = argv[++i];
      earlier_builds.push_back(before);
    } else if (arg == "--large")
      large = true;
    else if (arg == "--samples" && i + 1 < argc)
      sizes = number_list(argv[++i]);
    else if (arg == "--counts" && i + 1 < argc)
      counts = number_list(argv[++i]);
    else if (arg == "--only-comparison")
      only_comparison = true;
    else
      rest.push_back(argv[i]);
  }
  if (large) {
    std::vector<std::string> builds{""};
    builds.insert(builds.end(), earlier_builds.begin(), earlier_builds.end());
    if (sizes.empty() || counts.empty()) return 1;
    return compare_large(sizes, counts, builds);
  }
  if (!only_comparison) {
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  return compare(files, rounds, before);
}
