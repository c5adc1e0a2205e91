// load_directory on 1,000 generated files of 5,000 samples each (written to a temporary folder at the
// first run), on 8 worker threads and on 1. Reports files/s and MB/s of SWC text read and built into
// trees. Run: bench_load_directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;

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

struct Folder {
  fs::path path = fs::temp_directory_path() / ("selvane-bench-load-" + std::to_string(::getpid()));
  double bytes = 0;
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A neuron: a soma point, then axon, basal and apical branches growing from the last sample and now
// and then from an earlier one.
void write_neuron(const fs::path& path, int samples, std::mt19937& random) {
  std::ofstream out(path);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::uniform_int_distribution<int> type_pick(2, 4);
  std::bernoulli_distribution branch(0.05);
  out << "1 1 0 0 0 5 -1\n";
  std::vector<std::array<double, 3>> position{{0, 0, 0}};
  std::vector<int> type{1};
  for (int id = 2; id <= samples; ++id) {
    int parent = id - 1;
    if (id == 2 || branch(random)) parent = std::uniform_int_distribution<int>(1, id - 1)(random);
    const int t = type[parent - 1] == 1 ? type_pick(random) : type[parent - 1];
    auto p = position[parent - 1];
    p = {p[0] + 2 * step(random), p[1] + 2 * step(random) + 1, p[2] + step(random)};
    out << id << ' ' << t << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0.5 " << parent << '\n';
    position.push_back(p);
    type.push_back(t);
  }
}

const Folder& generated() {
  static Folder folder = [] {
    Folder f;
    fs::create_directories(f.path / "cells");
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
      const fs::path file = f.path / "cells" / ("gen_" + std::to_string(i) + ".swc");
      write_neuron(file, 5000, random);
      f.bytes += static_cast<double>(fs::file_size(file));
    }
    return f;
  }();
  return folder;
}

void BM_LoadDirectory(benchmark::State& bench) {
  const Folder& folder = generated();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(bench.range(0)));
  NoDialogs dialogs;
  StateObjects objects = create_state_objects(std::make_unique<LoggingState>(
      folder.path / "logs", selvane::log::FilterHandle{}, std::string("error"), 30u));
  AppState state = objects.view(dialogs);
  double files = 0, bytes = 0;
  for (auto _ : bench) {
    auto reply = invoke_command_sync(state, "load_directory", {{"directoryPath", (folder.path / "cells").string()}},
                                     nullptr);
    bench.PauseTiming();
    const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
    if (!reply.ok || answer["parsedCount"] != 1000) {
      bench.SkipWithError(reply.body.substr(0, 200).c_str());
      break;
    }
    files += 1000;
    bytes += folder.bytes;
    (void)invoke_command_sync(state, "unload_directory", nlohmann::json::object(), nullptr);
    bench.ResumeTiming();
  }
  bench.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  bench.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoadDirectory)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
