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

#include "desktop/app_state.h"
#include "desktop/database/database_state.h"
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

// A neuron of `samples` samples: a one-point soma, then axon, basal and apical branches growing from
// the last sample and branching now and then; `spread` varies the shapes between neurons.
void write_neuron(const fs::path& path, int samples, double spread, std::mt19937& random) {
  std::ofstream out(path);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::uniform_int_distribution<int> type_pick(2, 4);
  std::bernoulli_distribution branch(0.03 + 0.05 * spread);
  out << "1 1 0 0 0 5 -1\n";
  std::vector<std::array<double, 3>> position{{0, 0, 0}};
  std::vector<int> type{1};
  int tip = 1;
  for (int id = 2; id <= samples; ++id) {
    int parent = tip;
    if (id == 2 || branch(random)) parent = std::uniform_int_distribution<int>(1, id - 1)(random);
    const int t = type[parent - 1] == 1 ? type_pick(random) : type[parent - 1];
    auto p = position[parent - 1];
    p = {p[0] + (1 + spread) * step(random), p[1] + step(random) + 1, p[2] + spread * step(random)};
    out << id << ' ' << t << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0.5 " << parent << '\n';
    position.push_back(p);
    type.push_back(t);
    tip = id;
  }
}

struct Database {
  fs::path dir = fs::temp_directory_path() / ("selvane-bench-population-" + std::to_string(::getpid()));
  NoDialogs dialogs;
  StateObjects objects;
  std::unique_ptr<AppState> state;
  json neuron_ids = json::array();

  Database() {
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "xdg");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    objects = create_state_objects(
        std::make_unique<LoggingState>(dir / "logs", selvane::log::FilterHandle{}, std::string("error"), 30u));
    state = std::make_unique<AppState>(objects.view(dialogs));
    (void)set_database_path(state->database, dir / "population.db");
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> size(200, 600);
    json files = json::array();
    for (int i = 0; i < 1000; ++i) {
      const fs::path file = dir / "files" / ("cell_" + std::to_string(i) + ".swc");
      write_neuron(file, size(random), static_cast<double>(i % 5) / 4, random);
      files.push_back(file.string());
    }
    auto imported = invoke_command_sync(*state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);
    if (!imported.ok || json::parse(imported.body)["importedCount"] != 1000) {
      throw std::runtime_error("import failed: " + imported.body.substr(0, 600));
    }
    auto listed = invoke_command_sync(*state, "list_neurons_db", json::object(), nullptr);
    const json neurons = json::parse(listed.body)["neurons"];
    for (const json& n : neurons) neuron_ids.push_back(n["id"]);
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

void BM_MdsClassical(benchmark::State& bench) { run(bench, "perform_population_mds", json::object()); }
void BM_MdsSmacof(benchmark::State& bench) { run(bench, "perform_population_mds", {{"useSmacof", true}}); }
void BM_HcaAverage(benchmark::State& bench) { run(bench, "perform_population_hca", json::object()); }
void BM_HcaWard(benchmark::State& bench) { run(bench, "perform_population_hca", {{"linkageMethod", "ward"}}); }
void BM_Dissimilarity(benchmark::State& bench) { run(bench, "compute_population_dissimilarity", json::object()); }

BENCHMARK(BM_Dissimilarity)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MdsClassical)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_MdsSmacof)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HcaAverage)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HcaWard)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
