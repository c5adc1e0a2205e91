// analyse_swc_file on the largest real reconstruction of ../shared/data and on generated neurons of
// 20,000 and 100,000 samples. The command counts crossing edges by a pruned sweep; beside it the
// all-pairs walk that it replaced, timed on the same tree. "estimate" is the command's time with the
// sweep's share swapped for the all-pairs walk's: an estimate of the earlier command, not a run of it.
//
// A measured "before": pass the selvane-invoke program of an earlier build with --before. The command
// then also runs through it and through this build's selvane-invoke (--after, by default the one built
// beside this benchmark), each call a fresh process, best of three; both times include the process's
// start.
// Run: bench_analyse_swc_file [--before PATH] [--after PATH] [largest generated sample count, default 100000]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/dispatch.h"
#include "desktop/structures/structure_commands.h"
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
  const double estimate = command - sweep + all_pairs;
  fmt::print("{:<34} {:>8} edges  crossings {} (all pairs {})  command {:9.1f} ms  estimate {:9.1f} ms  {:6.1f}x\n",
             name, tree->edges.size(), swept, walked, command * 1e3, estimate * 1e3, estimate / command);
  if (json::parse(body)["selfIntersections"] != swept || swept != walked) fmt::print("  COUNTS DIFFER\n");
}

// The best of three calls of analyse_swc_file on `file` through `program` (a selvane-invoke), each a
// fresh process; nothing when a call failed.
std::optional<double> invoke_seconds(const std::string& program, const fs::path& file) {
  const std::string args = json{{"filePath", file.string()}}.dump();
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The answer is not needed: only the call's time.
      (void)!std::freopen("/dev/null", "w", stdout);
      ::execl(program.c_str(), program.c_str(), "analyse_swc_file", args.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void compare_builds(const std::string& before, const std::string& after, const fs::path& file, const std::string& name) {
  const auto earlier = invoke_seconds(before, file);
  const auto now = invoke_seconds(after, file);
  if (!earlier || !now) {
    fmt::print("{:<34} a call through selvane-invoke failed\n", name);
    return;
  }
  fmt::print("{:<34} measured through selvane-invoke: before {:9.1f} ms  after {:9.1f} ms  {:6.1f}x\n", name,
             *earlier * 1e3, *now * 1e3, *earlier / *now);
}

}  // namespace

int main(int argc, char** argv) {
  int largest = 100000;
  std::string before;
  std::string after = (fs::path(argv[0]).parent_path() / ".." / "src" / "selvane-invoke").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--before" && i + 1 < argc) before = argv[++i];
    else if (arg == "--after" && i + 1 < argc) after = argv[++i];
    else largest = std::atoi(argv[i]);
  }
  selvane::bench::TempFolder folder("analyse-swc");
  selvane::bench::BenchApp app(folder.path());
  std::vector<std::pair<fs::path, std::string>> files;
  for (const fs::path& file : selvane::bench::largest_real_swc_files(1)) files.emplace_back(file, "real " + file.filename().string());
  std::mt19937 random(39);
  for (int samples : {20000, 100000}) {
    if (samples > largest) continue;
    const fs::path file = folder.path() / fmt::format("generated_{}.swc", samples);
    selvane::bench::write_neuron_swc(file, samples, random);
    files.emplace_back(file, fmt::format("generated {} samples", samples));
  }
  for (const auto& [file, name] : files) {
    measure(app, file, name);
    if (!before.empty()) compare_builds(before, after, file, name);
  }
  return 0;
}
