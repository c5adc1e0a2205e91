// analyse_swc_file on the largest real reconstruction of ../shared/data and on generated neurons of
// 20,000 and 100,000 samples. The command counts crossing edges by a pruned sweep; beside it the
// all-pairs walk that it replaced, timed on the same tree. "before" is the command's time with the
// sweep's share swapped for the all-pairs walk's.
// Run: bench_analyse_swc_file [largest generated sample count, default 100000]
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/dispatch.h"
#include "desktop/structure_commands.h"
#include "morphology/swc.h"

namespace {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using namespace selvane::desktop;
using nlohmann::json;

template <typename Work>
double best_seconds(int runs, Work&& work) {
  double best = 1e300;
  for (int k = 0; k < runs; ++k) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void measure(selvane::bench::BenchApp& app, const fs::path& file, const std::string& name) {
  auto tree = m::load_swc_dendrite(file);
  if (!tree) {
    fmt::print("{}: {}\n", name, tree.error().display());
    return;
  }
  std::string body;
  const double command = best_seconds(3, [&] {
    auto reply = invoke_command_sync(*app.state, "analyse_swc_file", {{"filePath", file.string()}}, nullptr);
    body = reply.body;
  });
  std::uint64_t swept = 0, walked = 0;
  const double sweep = best_seconds(3, [&] { swept = count_crossings(*tree); });
  const double all_pairs = best_seconds(1, [&] { walked = find_crossings_all_pairs(*tree).size(); });
  const double before = command - sweep + all_pairs;
  fmt::print("{:<34} {:>8} edges  crossings {} (all pairs {})  command {:9.1f} ms  before {:9.1f} ms  {:6.1f}x\n",
             name, tree->edges.size(), swept, walked, command * 1e3, before * 1e3, before / command);
  if (json::parse(body)["selfIntersections"] != swept || swept != walked) fmt::print("  COUNTS DIFFER\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
  selvane::bench::TempFolder folder("analyse-swc");
  selvane::bench::BenchApp app(folder.path());
  for (const fs::path& file : selvane::bench::largest_real_swc_files(1)) {
    measure(app, file, "real " + file.filename().string());
  }
  std::mt19937 random(39);
  for (int samples : {20000, 100000}) {
    if (samples > largest) continue;
    const fs::path file = folder.path() / fmt::format("generated_{}.swc", samples);
    selvane::bench::write_neuron_swc(file, samples, random);
    measure(app, file, fmt::format("generated {} samples", samples));
  }
  return 0;
}
