// Storing neurons with import_swc_files_to_db: every real reconstruction of ../shared/data, and a
// generated set of 1,000 neurons of about 2,000 samples each, into a fresh database file each run.
// Reports neurons/s, vertex+edge rows/s and all rows/s. Run: bench_database_import.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
#include "desktop/database/statement.h"
#include "desktop/dispatch.h"
#include "morphology/swc_collect.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;

class NoDialogs : public selvane::desktop::Dialogs {
 public:
  std::optional<std::string> save_file(const std::string&, const std::string&,
                                       const std::vector<selvane::desktop::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> open_file(const std::string&,
                                       const std::vector<selvane::desktop::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> open_files(
      const std::string&, const std::vector<selvane::desktop::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override { return std::nullopt; }
};

fs::path work_dir() {
  // Removed again when the program ends.
  struct Folder {
    fs::path path = fs::temp_directory_path() / ("selvane-bench-db-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// A neuron of `samples` samples: a one-point soma, then axon, basal and apical branches that grow
// mostly from the last sample and branch now and then.
void write_neuron(const fs::path& path, int samples, std::mt19937& random) {
  std::ofstream out(path);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::uniform_int_distribution<int> type_pick(2, 4);
  std::bernoulli_distribution branch(0.05);
  out << "1 1 0 0 0 5 -1\n";
  std::vector<std::array<double, 3>> position{{0, 0, 0}};
  std::vector<int> type{1};
  int tip = 1;
  for (int id = 2; id <= samples; ++id) {
    int parent = tip;
    if (id == 2 || branch(random)) {
      std::uniform_int_distribution<int> any(1, id - 1);
      parent = any(random);
    }
    int t = type[parent - 1] == 1 ? type_pick(random) : type[parent - 1];
    auto p = position[parent - 1];
    p = {p[0] + 2 * step(random), p[1] + 2 * step(random) + 1, p[2] + step(random)};
    out << id << ' ' << t << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0.5 " << parent << '\n';
    position.push_back(p);
    type.push_back(t);
    tip = id;
  }
}

std::vector<std::string> generated_files() {
  static std::vector<std::string> files = [] {
    fs::path dir = work_dir() / "generated";
    fs::create_directories(dir);
    std::mt19937 random(12345);
    std::vector<std::string> list;
    for (int i = 0; i < 1000; ++i) {
      fs::path file = dir / ("gen_" + std::to_string(i) + ".swc");
      write_neuron(file, 2000, random);
      list.push_back(file.string());
    }
    return list;
  }();
  return files;
}

std::vector<std::string> real_files() {
  std::vector<fs::path> found;
  (void)selvane::morphology::collect_swc_files(SELVANE_DATA_DIR, true, found);
  std::vector<std::string> list;
  for (const auto& f : found) list.push_back(f.string());
  return list;
}

std::int64_t scalar(selvane::desktop::sql::Connection& c, const char* query) {
  auto st = c.prepare(query);
  if (!st || !*st->step()) return 0;
  return st->get_int64(0).value_or(0);
}

void run_import(benchmark::State& bench, const std::vector<std::string>& files) {
  fs::path dir = work_dir() / "runs";
  double neurons = 0, vertex_edge_rows = 0, all_rows = 0, database_bytes = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir / "xdg");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    NoDialogs dialogs;
    StateObjects objects = create_state_objects(std::make_unique<LoggingState>(
        dir / "logs", selvane::log::FilterHandle{}, std::string("error"), 30u));
    AppState state = objects.view(dialogs);
    (void)set_database_path(state.database, dir / "bench.db");
    { (void)get_connection(state.database); }  // schema creation is not part of the import
    bench.ResumeTiming();

    auto reply = invoke_command_sync(state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);

    bench.PauseTiming();
    if (!reply.ok) {
      bench.SkipWithError(reply.body.c_str());
      break;
    }
    auto lock = get_connection(state.database);
    auto& c = lock->connection();
    neurons += static_cast<double>(scalar(c, "SELECT COUNT(*) FROM neurons"));
    double ve = static_cast<double>(
        scalar(c, "SELECT (SELECT COUNT(*) FROM vertices) + (SELECT COUNT(*) FROM edges)"));
    vertex_edge_rows += ve;
    all_rows +=
        ve + static_cast<double>(scalar(
                 c,
                 "SELECT (SELECT COUNT(*) FROM neurons) + (SELECT COUNT(*) FROM dendritic_structures) + "
                 "(SELECT COUNT(*) FROM quadric_matrices) + (SELECT COUNT(*) FROM persistent_quadrics)"));
    std::error_code ec;
    database_bytes = static_cast<double>(fs::file_size(dir / "bench.db", ec));
    bench.ResumeTiming();
  }
  bench.counters["database MiB"] = database_bytes / (1024.0 * 1024.0);
  bench.counters["neurons/s"] = benchmark::Counter(neurons, benchmark::Counter::kIsRate);
  bench.counters["vertex+edge rows/s"] = benchmark::Counter(vertex_edge_rows, benchmark::Counter::kIsRate);
  bench.counters["all rows/s"] = benchmark::Counter(all_rows, benchmark::Counter::kIsRate);
}

void BM_ImportRealFiles(benchmark::State& bench) { run_import(bench, real_files()); }
void BM_ImportGenerated1000(benchmark::State& bench) { run_import(bench, generated_files()); }
void BM_ImportGenerated100(benchmark::State& bench) {
  auto files = generated_files();
  files.resize(100);
  run_import(bench, files);
}

BENCHMARK(BM_ImportRealFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportGenerated100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportGenerated1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
