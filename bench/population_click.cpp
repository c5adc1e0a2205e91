// One "Run Analysis" click of the population view on stored neurons of 5,000 samples: its four
// commands (dissimilarity, MDS, HCA, the comparison of two halves), whole neurons, all features.
// The neurons are generated and imported when the program starts (not timed).
//
// "before": every command reads and measures all its neurons itself on one thread (the task pool
// limited to one thread, and a write between commands so nothing measured is reused).
// "after": as the program runs, the neurons measured on the task pool and reused by the later
// commands of the click. The first command of "after" also follows a write, so it measures afresh.
// Run: bench_population_click [neurons, default 1000] [samples, default 5000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/statement.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;
using nlohmann::json;

struct Command {
  const char* name;
  json args;
};

double seconds_of(selvane::bench::BenchApp& app, const Command& command) {
  const auto start = std::chrono::steady_clock::now();
  auto reply = invoke_command_sync(*app.state, command.name, command.args, nullptr);
  if (!reply.ok) throw std::runtime_error(std::string(command.name) + ": " + reply.body.substr(0, 300));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A row changed through the held connection: nothing measured before it is reused after it.
void touch(selvane::bench::BenchApp& app) {
  auto lock = get_open_connection(app.state->database);
  if (!lock || !lock->connection().execute_batch("UPDATE neurons SET is_active = is_active WHERE id = "
                                                 "(SELECT MIN(id) FROM neurons)")) {
    throw std::runtime_error("touch failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int neurons = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 5000;
  selvane::bench::TempFolder folder("population-click");
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  selvane::bench::BenchApp app(folder.path());
  (void)set_database_path(app.state->database, folder.path() / "population.db");

  std::mt19937 random(2026);
  json files = json::array();
  fs::create_directories(folder.path() / "files");
  for (int i = 0; i < neurons; ++i) {
    const fs::path file = folder.path() / "files" / fmt::format("cell_{}.swc", i);
    const double spread = static_cast<double>(i % 5) / 4;
    selvane::bench::write_neuron_swc(file, samples, random,
                                     {.branch_chance = 0.03 + 0.05 * spread, .step_x = 1 + spread, .step_y = 1,
                                      .step_z = spread});
    files.push_back(file.string());
  }
  const auto import_start = std::chrono::steady_clock::now();
  auto imported = invoke_command_sync(*app.state, "import_swc_files_to_db", {{"filePaths", files}}, nullptr);
  if (!imported.ok || json::parse(imported.body)["importedCount"] != neurons) {
    throw std::runtime_error("import failed: " + imported.body.substr(0, 300));
  }
  fmt::print("{} neurons of {} samples imported in {:.1f} s\n", neurons, samples,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - import_start).count());
  json ids = json::array();
  {
    auto lock = get_open_connection(app.state->database);
    auto st = lock->connection().prepare("SELECT id FROM neurons ORDER BY id");
    while (st && *st->step()) ids.push_back(*st->get_int64(0));
  }
  json first = json::array(), second = json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) (i < ids.size() / 2 ? first : second).push_back(ids[i]);

  const std::vector<Command> click = {
      {"compute_population_dissimilarity", {{"neuronIds", ids}, {"metric", "euclidean"}, {"normalize", true}}},
      {"perform_population_mds", {{"neuronIds", ids}, {"nDimensions", 2}, {"metric", "euclidean"}}},
      {"perform_population_hca", {{"neuronIds", ids}, {"linkageMethod", "average"}, {"metric", "euclidean"}}},
      {"compare_populations_db",
       {{"population1Ids", first}, {"population1Name", "A"}, {"population2Ids", second}, {"population2Name", "B"}}},
  };
  std::vector<double> before, after;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (const Command& c : click) {
      touch(app);
      before.push_back(seconds_of(app, c));
    }
  }
  touch(app);
  for (const Command& c : click) after.push_back(seconds_of(app, c));

  double total_before = 0, total_after = 0;
  for (std::size_t k = 0; k < click.size(); ++k) {
    fmt::print("{:<34} before {:8.2f} s  after {:8.2f} s  {:6.1f}x\n", click[k].name, before[k], after[k],
               before[k] / after[k]);
    total_before += before[k];
    total_after += after[k];
  }
  fmt::print("{:<34} before {:8.2f} s  after {:8.2f} s  {:6.1f}x\n", "one click (four commands)", total_before,
             total_after, total_before / total_after);
  return 0;
}
