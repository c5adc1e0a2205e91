// validate_morphology through the command layer on a generated 100,000-sample SWC file (reading and
// resolving the file, every check, and the JSON answer). The duplicate check finds its pairs through
// a grid; an all-pairs walk would compare five billion pairs here.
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
  static const selvane::bench::TempFolder f("validate");
  return f;
}

std::string generated_file(int samples) { return selvane::bench::write_runs_swc(folder().path(), samples); }

void BM_ValidateMorphology_Generated100k(benchmark::State& bench) {
  const std::string file = generated_file(100'000);
  fs::create_directories(folder().path() / "xdg");
  ::setenv("XDG_DATA_HOME", (folder().path() / "xdg").c_str(), 1);
  BenchApp app(folder().path() / "logs");
  AppState& state = *app.state;
  double issues = 0;
  for (auto _ : bench) {
    const Reply reply =
        invoke_command_sync(state, "validate_morphology", {{"swcPath", file}, {"strict", false}}, nullptr);
    if (!reply.ok) {
      bench.SkipWithError(reply.body.c_str());
      break;
    }
    issues = static_cast<double>(nlohmann::json::parse(reply.body)["issues"].size());
  }
  bench.counters["samples"] = 100'000;
  bench.counters["issues"] = issues;
}

BENCHMARK(BM_ValidateMorphology_Generated100k)->Unit(benchmark::kMillisecond);

}  // namespace
