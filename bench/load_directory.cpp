// Opening a folder of 1,000 generated files of 5,000 samples each (written to a temporary folder at the
// first run), on 8 worker threads and on 1: load_directory (every file read and built into a tree for
// browsing; files/s and MB/s of SWC text) and load_directory_to_memory (every file stored as a neuron
// with its vertex, edge and summed-quadric rows in a new in-memory database; files/s). For a run on
// one core, start the program under `taskset -c 0`. Run: bench_load_directory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <tbb/global_control.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using selvane::bench::BenchApp;
using selvane::desktop::invoke_command_sync;

constexpr int kFiles = 1000;

struct Generated {
  Generated() {
    fs::create_directories(cells);
    std::mt19937 random(7);
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = cells / fmt::format("gen_{}.swc", i);
      selvane::bench::write_neuron_swc(file, 5000, random);
      bytes += static_cast<double>(fs::file_size(file));
    }
  }
  selvane::bench::TempFolder folder{"load"};
  fs::path cells = folder.path() / "cells";
  double bytes = 0;
};

const Generated& generated() {
  static const Generated g;
  return g;
}

void BM_LoadDirectory(benchmark::State& bench) {
  const Generated& g = generated();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(bench.range(0)));
  BenchApp app(g.folder.path() / "logs");
  double files = 0, bytes = 0;
  for (auto _ : bench) {
    auto reply =
        invoke_command_sync(*app.state, "load_directory", {{"directoryPath", g.cells.string()}}, nullptr);
    bench.PauseTiming();
    const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
    if (!reply.ok || answer["parsedCount"] != kFiles) {
      bench.SkipWithError(reply.body.substr(0, 200).c_str());
      break;
    }
    files += kFiles;
    bytes += g.bytes;
    (void)invoke_command_sync(*app.state, "unload_directory", nlohmann::json::object(), nullptr);
    bench.ResumeTiming();
  }
  bench.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  bench.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// Each run replaces the in-memory database of the run before; its release is not timed.
void BM_LoadDirectoryToMemory(benchmark::State& bench) {
  const Generated& g = generated();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(bench.range(0)));
  BenchApp app(g.folder.path() / "logs");
  double files = 0;
  for (auto _ : bench) {
    auto reply = invoke_command_sync(*app.state, "load_directory_to_memory",
                                     {{"directoryPath", g.cells.string()}}, nullptr);
    bench.PauseTiming();
    const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
    if (!reply.ok || answer["importedCount"] != kFiles) {
      bench.SkipWithError(reply.body.substr(0, 200).c_str());
      break;
    }
    files += kFiles;
    (void)invoke_command_sync(*app.state, "clear_database_changes", nlohmann::json::object(), nullptr);
    (void)invoke_command_sync(*app.state, "close_database", nlohmann::json::object(), nullptr);
    bench.ResumeTiming();
  }
  bench.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoadDirectory)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadDirectoryToMemory)->Arg(8)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
