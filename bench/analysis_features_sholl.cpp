// extract_morphology_features followed by compute_sholl_analysis through the command layer, as the
// page's analysis tools call them: each call reads and resolves the file, computes, and writes its
// JSON answer. On the largest real reconstruction and on generated trees of 20,000 and 100,000
// samples.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/app_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;
using selvane::bench::BenchApp;

const selvane::bench::TempFolder& folder() {
  static const selvane::bench::TempFolder f("features-sholl");
  return f;
}

std::string generated_file(int samples) { return selvane::bench::write_runs_swc(folder().path(), samples); }

// Points XDG_DATA_HOME at a folder inside the shared temporary folder before BenchApp is built, so
// the app constructed next sees that setting; each benchmark builds its own app but reuses the
// same folder.
void run_pair(benchmark::State& bench, const std::string& file) {
  fs::create_directories(folder().path() / "xdg");
  ::setenv("XDG_DATA_HOME", (folder().path() / "xdg").c_str(), 1);
  BenchApp app(folder().path() / "logs");
  AppState& state = *app.state;
  double vertices = 0;
  double bins = 0;
  // Each iteration times both commands back to back on one AppState; the first failing reply marks
  // the run as an error and ends the loop.
  for (auto _ : bench) {
    const Reply features = invoke_command_sync(state, "extract_morphology_features", {{"swcPath", file}}, nullptr);
    const Reply sholl = invoke_command_sync(state, "compute_sholl_analysis", {{"swcPath", file}}, nullptr);
    if (!features.ok || !sholl.ok) {
      bench.SkipWithError((features.body + " / " + sholl.body).c_str());
      break;
    }
    // Parsing the answers is paused out of the timing, so only the two command calls are measured;
    // each iteration overwrites the values.
    bench.PauseTiming();
    vertices = nlohmann::json::parse(features.body)["nVertices"].get<double>();
    bins = static_cast<double>(nlohmann::json::parse(sholl.body)["bins"].size());
    bench.ResumeTiming();
  }
  // The counters report the last successful iteration's vertex count and Sholl bin count, and stay
  // 0 if the first iteration fails.
  bench.counters["vertices"] = vertices;
  bench.counters["sholl_bins"] = bins;
}

void BM_FeaturesAndSholl_RealLargest(benchmark::State& bench) {
  // at(0) throws when no real reconstruction is found.
  run_pair(bench, selvane::bench::largest_real_swc_files(1).at(0).string());
}
void BM_FeaturesAndSholl_Generated20k(benchmark::State& bench) { run_pair(bench, generated_file(20'000)); }
void BM_FeaturesAndSholl_Generated100k(benchmark::State& bench) { run_pair(bench, generated_file(100'000)); }

BENCHMARK(BM_FeaturesAndSholl_RealLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeaturesAndSholl_Generated20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeaturesAndSholl_Generated100k)->Unit(benchmark::kMillisecond);

}  // namespace
