// The database hexplot (get_hexplot_from_db) over 1,000 stored neurons, generated at run time as
// small SWC files (one soma sample and 150 samples of axon, basal and apical branches) and stored
// with import_swc_files_to_db. Also the box-plot hexagon and the merged mode on the same database.
// Reports neurons/s and points/s. Run: bench_plots_db_hexplot.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/app_state.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using selvane::bench::NoDialogs;
using namespace selvane::desktop;

// Every hexplot command here reads all of these neurons, so run reports neurons/s as this count
// times the number of iterations, divided by the measured time.
constexpr int kNeurons = 1000;

// The application state with a database of kNeurons imported neurons, made once per run.
struct Fixture {
  // The process id in the folder name keeps two benchmark processes from sharing one database, and
  // the destructor removes the whole folder.
  fs::path dir = fs::temp_directory_path() / ("selvane-bench-hexplot-" + std::to_string(::getpid()));
  NoDialogs dialogs;
  StateObjects objects;
  std::unique_ptr<AppState> state;
  std::string error;

  // XDG_DATA_HOME is pointed inside dir before any state object is made, so anything placed under
  // that folder is removed with dir. An import failure is stored in error, not thrown, so that
  // every benchmark can later skip with its message.
  Fixture() {
    fs::create_directories(dir / "swc");
    fs::create_directories(dir / "xdg");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    // The fixed seed makes every run write the same 1,000 files, so figures from different runs
    // compare like with like.
    std::mt19937 random(2024);
    std::vector<std::string> files;
    for (int i = 0; i < kNeurons; ++i) {
      const fs::path file = dir / "swc" / ("cell_" + std::to_string(i) + ".swc");
      selvane::bench::write_neuron_swc(file, 151, random, {.branch_chance = 0.08});
      files.push_back(file.string());
    }
    objects = create_state_objects(std::make_unique<LoggingState>(dir / "logs", selvane::log::FilterHandle{},
                                                                  std::string("error"), 30u));
    state = std::make_unique<AppState>(objects.view(dialogs));
    (void)set_database_path(state->database, dir / "bench.db");
    // All 1,000 paths go to one import call. A failed reply leaves its body in error, and run then
    // skips each benchmark without timing anything.
    auto reply = invoke_command_sync(*state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);
    if (!reply.ok) error = reply.body;
    // Half the neurons get a species, so the filters have something to choose.
    auto lock = get_connection(state->database);
    // If no connection is returned, the update is skipped silently and no neuron is marked Mouse
    // by this step.
    if (lock) (void)lock->connection().execute_batch("UPDATE neurons SET species = 'Mouse' WHERE id % 2 = 0");
  }
  // The state is reset and the objects cleared before the folder is removed, so they are gone
  // before their database and logs are deleted. A removal error is kept in ec and not thrown.
  ~Fixture() {
    state.reset();
    objects = {};
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The function-local static builds the fixture on first use, once per process. The first call
// comes from run before its timed loop, so the generation and import are not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each iteration times one command call. Parsing the reply and counting its points runs with
// timing paused, so both rates cover only the command. A reply without a points array adds zero.
// For example, 5 iterations in 2 s give neurons/s = 5 × 1000 / 2 = 2500.
void run(benchmark::State& bench, const std::string& command, const nlohmann::json& args) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    bench.SkipWithError(f.error.c_str());
    return;
  }
  double points = 0;
  for (auto _ : bench) {
    auto reply = invoke_command_sync(*f.state, command, args, nullptr);
    if (!reply.ok) {
      bench.SkipWithError(reply.body.c_str());
      return;
    }
    bench.PauseTiming();
    const auto answer = nlohmann::json::parse(reply.body);
    if (answer.contains("points") && answer["points"].is_array())
      points += static_cast<double>(answer["points"].size());
    bench.ResumeTiming();
  }
  bench.counters["neurons/s"] = benchmark::Counter(
      static_cast<double>(kNeurons) * static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  bench.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
}

void BM_DbHexplotWhole(benchmark::State& bench) {
  run(bench, "get_hexplot_from_db", nlohmann::json::object());
}
void BM_DbHexplotEveryStructureWithIntersection(benchmark::State& bench) {
  run(bench, "get_hexplot_from_db", {{"compartmentMode", "per_compartment"}, {"showIntersection", true}});
}
void BM_DbHexplotMergedFiltered(benchmark::State& bench) {
  run(bench, "get_hexplot_from_db",
      {{"compartmentMode", "merged"},
       {"compartmentTypes", {"basal", "apical"}},
       {"filterSpecies", {"Mouse"}}});
}
void BM_HexBoxplot(benchmark::State& bench) {
  run(bench, "get_hex_boxplot_from_db", nlohmann::json::object());
}

// Wall-clock time is measured here, not the CPU time of the calling thread.
BENCHMARK(BM_DbHexplotWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DbHexplotEveryStructureWithIntersection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DbHexplotMergedFiltered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HexBoxplot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
