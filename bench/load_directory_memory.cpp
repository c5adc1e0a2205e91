// The time and peak memory of opening a folder of 1,000 generated files of 5,000 samples each
// (load_directory), each way in a child process of its own so that each peak is its own:
//   before: every file read and built into a tree in parallel, every tree kept (what the workspace
//           held per file until it kept samples only);
//   after:  the load_directory command as it is.
// Prints both and the ratios. Run: bench_load_directory_memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/dispatch.h"
#include "desktop/import/directory_loading.h"
#include "morphology/swc.h"

namespace {

namespace fs = std::filesystem;
using selvane::bench::BenchApp;

constexpr int kFiles = 1000;
constexpr int kSamples = 5000;

struct Generated {
  Generated() {
    fs::create_directories(cells);
    std::mt19937 random(7);
    for (int i = 0; i < kFiles; ++i) selvane::bench::write_neuron_swc(cells / fmt::format("gen_{}.swc", i), kSamples, random);
  }
  selvane::bench::TempFolder folder{"load-memory"};
  fs::path cells = folder.path() / "cells";
};

// Every tree built and kept, as the workspace did; answers the number that built.
std::size_t keep_full_trees(const fs::path& cells) {
  const auto entries = selvane::desktop::collect_swc_entries(cells, false);
  std::vector<std::shared_ptr<const selvane::morphology::Dendrite>> trees(entries.size());
  tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
    if (auto tree = selvane::morphology::load_swc_dendrite(entries[i].path))
      trees[i] = std::make_shared<const selvane::morphology::Dendrite>(std::move(*tree));
  });
  std::size_t built = 0;
  for (const auto& t : trees) built += t != nullptr;
  return built;
}

std::size_t load_command(const Generated& g) {
  BenchApp app(g.folder.path() / "logs");
  auto reply = selvane::desktop::invoke_command_sync(*app.state, "load_directory",
                                                     {{"directoryPath", g.cells.string()}}, nullptr);
  const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
  return reply.ok ? answer.value("parsedCount", std::size_t{0}) : 0;
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  std::size_t parsed = 0;
};

// Runs `load` in a child process (this process has started no worker threads yet) and measures it.
template <class Load>
Run in_child(Load load) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t parsed = load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string line = fmt::format("{} {}", seconds, parsed);
    (void)!::write(pipe_ends[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  char buffer[128] = {};
  const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer - 1);
  ::close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run;
  if (n > 0) std::sscanf(buffer, "%lf %zu", &run.seconds, &run.parsed);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

void BM_LoadDirectoryPeakMemory(benchmark::State& bench) {
  static const Generated g;
  for (auto _ : bench) {
    const Run before = in_child([&] { return keep_full_trees(g.cells); });
    const Run after = in_child([&] { return load_command(g); });
    if (before.parsed != kFiles || after.parsed != kFiles) {
      bench.SkipWithError("not every file loaded");
      break;
    }
    std::printf("load_directory, %d files x %d samples\n", kFiles, kSamples);
    std::printf("before (full trees kept): %.2f s, peak %.0f MiB\n", before.seconds, before.peak_mib);
    std::printf("after (samples kept):     %.2f s, peak %.0f MiB\n", after.seconds, after.peak_mib);
    std::printf("peak before/after: %.1fx, time before/after: %.2fx\n", before.peak_mib / after.peak_mib,
                before.seconds / after.seconds);
    bench.counters["before_s"] = before.seconds;
    bench.counters["after_s"] = after.seconds;
    bench.counters["before_peak_MiB"] = before.peak_mib;
    bench.counters["after_peak_MiB"] = after.peak_mib;
  }
}

BENCHMARK(BM_LoadDirectoryPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
