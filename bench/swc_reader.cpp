// Reading speed of the SWC reader: parsing alone (MB/s) and the whole tree (samples/s), on the
// largest real reconstructions of the data folder and on a generated file of 1,000,000 samples.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "morphology/swc.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::morphology;

// The largest real files that load (some files of the collection are broken on purpose).
std::vector<fs::path> largest_real_files(std::size_t count) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(SELVANE_DATA_DIR, ec)) {
    if (e.path().extension() == ".swc" && load_swc_dendrite(e.path())) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return fs::file_size(a) > fs::file_size(b); });
  if (files.size() > count) files.resize(count);
  return files;
}

// A neuron-like tree: mostly unbranched runs, with a branch from a random earlier sample now and then,
// so the depth stays in the hundreds as in real reconstructions.
const fs::path& generated_file() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / fmt::format("selvane_bench_{}_1m.swc", ::getpid());
    std::ofstream out(p, std::ios::binary);
    out << "# generated: 1,000,000 samples\n1 1 0.0 0.0 0.0 5.0 -1\n";
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> step(-1.0, 1.0);
    std::vector<std::array<double, 3>> pos{{0, 0, 0}};
    std::string line;
    for (int id = 2; id <= 1000000; ++id) {
      const bool branch = rng() % 60 == 0;
      const int parent = branch ? 1 + static_cast<int>(rng() % static_cast<unsigned>(id - 1)) : id - 1;
      const auto& pp = pos[static_cast<std::size_t>(parent - 1)];
      std::array<double, 3> p{pp[0] + step(rng), pp[1] + step(rng), pp[2] + step(rng) + 0.5};
      pos.push_back(p);
      line = fmt::format("{} 3 {:.4f} {:.4f} {:.4f} {:.3f} {}\n", id, p[0], p[1], p[2],
                         0.5 + 0.25 * step(rng), parent);
      out << line;
    }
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

const bool registered = [] {
  for (const auto& file : largest_real_files(2)) {
    const std::string name = file.filename().string();
    benchmark::RegisterBenchmark(("parse_swc_file/" + name).c_str(), parse_only, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("load_swc_dendrite/" + name).c_str(), load_tree, file)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("parse_swc_file/generated_1M", [](benchmark::State& s) {
    parse_only(s, generated_file());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("load_swc_dendrite/generated_1M", [](benchmark::State& s) {
    load_tree(s, generated_file());
  })->Unit(benchmark::kMillisecond);
  return true;
}();

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove(fs::temp_directory_path() / fmt::format("selvane_bench_{}_1m.swc", ::getpid()), ec);
  }
} cleanup;

}  // namespace
