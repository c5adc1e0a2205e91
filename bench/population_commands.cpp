// The population commands on a database of 1,000 stored neurons, generated and imported when the
// benchmark starts (not timed): perform_population_mds (classical and SMACOF) and
// perform_population_hca over all of them, whole neurons, all 31 features. Each run reads the
// neurons from the database, measures them and computes. Run: bench_population_commands.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using selvane::bench::NoDialogs;
using namespace selvane::desktop;
using nlohmann::json;

// Built once per process through database(). It holds the application state over a database of
// 1,000 imported neurons, with their ids in the order list_neurons_db returns them.
struct Database {
  // The process id in the name keeps concurrent benchmark processes apart.
  fs::path dir = fs::temp_directory_path() / ("selvane-bench-population-" + std::to_string(::getpid()));
  NoDialogs dialogs;
  StateObjects objects;
  std::unique_ptr<AppState> state;
  json neuron_ids = json::array();

  Database() {
    // Any folder left under the same name is removed first, so the import starts from an empty
    // database.
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "xdg");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    objects = create_state_objects(
        std::make_unique<LoggingState>(dir / "logs", selvane::log::FilterHandle{}, std::string("error"), 30u));
    state = std::make_unique<AppState>(objects.view(dialogs));
    (void)set_database_path(state->database, dir / "population.db");
    std::mt19937 random(2026);
    // Each neuron gets 200 to 600 samples, drawn from the same generator as its shape, so the seed
    // fixes the whole set.
    std::uniform_int_distribution<int> size(200, 600);
    json files = json::array();
    for (int i = 0; i < 1000; ++i) {
      const fs::path file = dir / "files" / ("cell_" + std::to_string(i) + ".swc");
      // spread takes the values 0, 0.25, 0.5, 0.75 and 1 as i % 5 cycles, giving five shape
      // families. For example, i = 7 gives 0.5, which means branch chance 0.055, step_x 1.5 and
      // step_z 0.5.
      const double spread = static_cast<double>(i % 5) / 4;
      selvane::bench::write_neuron_swc(file, size(random), random,
                                       {.branch_chance = 0.03 + 0.05 * spread, .step_x = 1 + spread, .step_y = 1, .step_z = spread});
      files.push_back(file.string());
    }
    auto imported = invoke_command_sync(*state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);
    // The reply must report exactly 1000 imported neurons. Otherwise construction throws, with up
    // to 600 characters of the reply.
    if (!imported.ok || json::parse(imported.body)["importedCount"] != 1000) {
      throw std::runtime_error("import failed: " + imported.body.substr(0, 600));
    }
    // The ids are read back from the database, not assumed, so the commands get the ids the import
    // actually stored.
    auto listed = invoke_command_sync(*state, "list_neurons_db", json::object(), nullptr);
    const json neurons = json::parse(listed.body)["neurons"];
    for (const json& n : neurons) neuron_ids.push_back(n["id"]);
    // Timing the commands over a short or empty list would print figures that mean nothing.
    if (neuron_ids.size() != 1000) {
      throw std::runtime_error("listed " + std::to_string(neuron_ids.size()) + " of the 1000 imported neurons");
    }
  }
  ~Database() {
    state.reset();
    objects = {};
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Database& database() {
  static Database db;
  return db;
}

// Every command gets the full id list under neuronIds, replacing any value in args. A failing
// reply ends the loop with its body as the error. The neurons counter is a plain count, not a
// rate.
void run(benchmark::State& bench, const std::string& command, json args) {
  Database& db = database();
  args["neuronIds"] = db.neuron_ids;
  for (auto _ : bench) {
    auto reply = invoke_command_sync(*db.state, command, args, nullptr);
    if (!reply.ok) {
      bench.SkipWithError(reply.body.c_str());
      break;
    }
  }
  bench.counters["neurons"] = static_cast<double>(db.neuron_ids.size());
}

// With no other arguments, each command's own defaults apply to every setting except neuronIds.
void BM_MdsClassical(benchmark::State& bench) { run(bench, "perform_population_mds", json::object()); }
void BM_MdsSmacof(benchmark::State& bench) { run(bench, "perform_population_mds", {{"useSmacof", true}}); }
void BM_HcaAverage(benchmark::State& bench) { run(bench, "perform_population_hca", json::object()); }
void BM_HcaWard(benchmark::State& bench) { run(bench, "perform_population_hca", {{"linkageMethod", "ward"}}); }
void BM_Dissimilarity(benchmark::State& bench) { run(bench, "compute_population_dissimilarity", json::object()); }

// Each benchmark makes exactly two calls and reports their mean time in seconds.
BENCHMARK(BM_Dissimilarity)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MdsClassical)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MdsSmacof)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HcaAverage)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HcaWard)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
