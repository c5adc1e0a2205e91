// Opening a reconstruction: parsing alone (MB/s), the whole tree with load_swc_dendrite, and the
// load_swc_structure command (tree plus JSON answer), on the two largest real reconstructions of the
// data folder and on a generated deep tree of 1,000,000 samples (mean depth about 1,450). The peak
// memory of load_swc_structure on the deep tree is measured in a fresh process of its own (counter
// "peak_MiB": that process's high-water mark; "base_MiB": its resident size before the call).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/dispatch.h"
#include "morphology/swc.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::morphology;
using selvane::bench::BenchApp;

const selvane::bench::TempFolder& folder() {
  static const selvane::bench::TempFolder f("swc-reader");
  return f;
}

const fs::path& deep_file() {
  static const fs::path path = [] {
    const fs::path p = folder().path() / "deep_1m.swc";
    selvane::bench::write_deep_tree_swc(p, 1'000'000);
    return p;
  }();
  return path;
}

void parse_only(benchmark::State& state, const fs::path& path) {
  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  std::int64_t samples = 0;
  for (auto _ : state) {
    auto result = parse_swc_file(path);
    if (!result)
      state.SkipWithError(result.error().display().c_str());
    else
      samples = static_cast<std::int64_t>(result->size());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * samples);
}

void load_tree(benchmark::State& state, const fs::path& path) {
  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  std::int64_t samples = 0;
  for (auto _ : state) {
    auto result = load_swc_dendrite(path);
    if (!result)
      state.SkipWithError(result.error().display().c_str());
    else
      samples = static_cast<std::int64_t>(result->vertices.size());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * samples);
}

void load_structure(benchmark::State& state, const fs::path& path) {
  fs::create_directories(folder().path() / "xdg");
  ::setenv("XDG_DATA_HOME", (folder().path() / "xdg").c_str(), 1);
  BenchApp app(folder().path() / "logs");
  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  std::size_t answer = 0;
  for (auto _ : state) {
    auto reply = selvane::desktop::invoke_command_sync(*app.state, "load_swc_structure",
                                                       {{"swcPath", path.string()}}, nullptr);
    if (!reply.ok) {
      state.SkipWithError(reply.body.c_str());
      break;
    }
    answer = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
}

// "VmRSS" or "VmHWM" of this process in KiB.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
  }
  return -1;
}

// The child's side of structure_peak_memory: one load_swc_structure call in a fresh process; prints
// "{ok} {resident KiB before} {peak KiB}".
int structure_peak_child(const char* path) {
  fs::create_directories(folder().path() / "xdg");
  ::setenv("XDG_DATA_HOME", (folder().path() / "xdg").c_str(), 1);
  BenchApp app(folder().path() / "logs-child");
  const long before = status_kib("VmRSS");
  auto reply = selvane::desktop::invoke_command_sync(*app.state, "load_swc_structure", {{"swcPath", path}}, nullptr);
  std::printf("%d %ld %ld\n", reply.ok ? 1 : 0, before, status_kib("VmHWM"));
  return 0;
}

// One load_swc_structure call in a process of its own (this program run again), so that nothing
// this process holds counts: its resident size before the call and its high-water mark.
void structure_peak_memory(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    const std::string command = fmt::format("/proc/{}/exe --structure-peak '{}'", ::getpid(), path.string());
    FILE* child = ::popen(command.c_str(), "r");
    int ok = 0;
    long before = 0, peak = 0;
    const int read = child ? std::fscanf(child, "%d %ld %ld", &ok, &before, &peak) : 0;
    if (child) ::pclose(child);
    if (read != 3 || !ok) {
      state.SkipWithError("the child's load_swc_structure failed");
      break;
    }
    state.counters["base_MiB"] = static_cast<double>(before) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  }
}

const bool registered = [] {
  for (const auto& file : selvane::bench::largest_real_swc_files(2)) {
    const std::string name = file.filename().string();
    benchmark::RegisterBenchmark(("parse_swc_file/" + name).c_str(), parse_only, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("load_swc_dendrite/" + name).c_str(), load_tree, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("load_swc_structure/" + name).c_str(), load_structure, file)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("parse_swc_file/deep_1M", [](benchmark::State& s) {
    parse_only(s, deep_file());
    // The depth of every sample (links to the root); parents come before their children in the file.
    auto samples = parse_swc_file(deep_file());
    if (!samples) return;
    std::vector<std::uint32_t> depth(samples->size() + 1, 0);
    double total = 0, deepest = 0;
    for (const SwcSample& sample : *samples) {
      if (sample.parent > 0) depth[sample.id] = depth[sample.parent] + 1;
      total += depth[sample.id];
      deepest = std::max(deepest, static_cast<double>(depth[sample.id]));
    }
    s.counters["mean_depth"] = total / static_cast<double>(samples->size());
    s.counters["max_depth"] = deepest;
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("load_swc_dendrite/deep_1M", [](benchmark::State& s) {
    load_tree(s, deep_file());
  })->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("load_swc_structure/deep_1M", [](benchmark::State& s) {
    load_structure(s, deep_file());
  })->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("load_swc_structure_memory/deep_1M", [](benchmark::State& s) {
    structure_peak_memory(s, deep_file());
  })->Unit(benchmark::kMillisecond)->Iterations(1);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--structure-peak") == 0) return structure_peak_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
