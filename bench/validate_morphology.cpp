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
  fs::path path = fs::temp_directory_path() / ("selvane-bench-validate-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path / "xdg"); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
const Folder& folder() {
  static const Folder f;
  return f;
}

// Unbranched runs of 50 samples, 2 micrometres apart with a slow random turn, each starting from a
// random earlier sample; every 1000th sample repeats its parent's position (a duplicate and a
// zero-length edge to report).
std::string generated_file(int samples) {
  const fs::path path = folder().path / ("generated-" + std::to_string(samples) + ".swc");
  if (fs::exists(path)) return path.string();
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> turn(0, 0.3);
  struct P {
    double x, y, z;
  };
  std::vector<P> points{{0, 0, 0}};
  std::ofstream out(path);
  out << "1 1 0 0 0 5 -1\n";
  while (static_cast<int>(points.size()) < samples) {
    const std::size_t from = std::uniform_int_distribution<std::size_t>(0, points.size() - 1)(rng);
    P p = points[from];
    std::size_t parent = from + 1;
    double dx = turn(rng), dy = turn(rng), dz = turn(rng);
    for (int k = 0; k < 50 && static_cast<int>(points.size()) < samples; ++k) {
      dx += turn(rng);
      dy += turn(rng);
      dz += turn(rng);
      const double norm = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-12;
      if ((points.size() + 1) % 1000 != 0) {
        p.x += 2 * dx / norm;
        p.y += 2 * dy / norm;
        p.z += 2 * dz / norm;
      }
      points.push_back(p);
      const std::size_t id = points.size();
      out << id << " 3 " << p.x << ' ' << p.y << ' ' << p.z << " 1 " << parent << '\n';
      parent = id;
    }
  }
  return path.string();
}

void BM_ValidateMorphology_Generated100k(benchmark::State& bench) {
  const std::string file = generated_file(100'000);
  ::setenv("XDG_DATA_HOME", (folder().path / "xdg").c_str(), 1);
  NoDialogs dialogs;
  StateObjects objects = create_state_objects(std::make_unique<LoggingState>(
      folder().path / "logs", selvane::log::FilterHandle{}, std::string("error"), 30u));
  AppState state = objects.view(dialogs);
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
