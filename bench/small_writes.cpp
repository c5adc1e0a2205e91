// The pace of small writes in one running program, where each command's own work is small and what
// it costs to make its write lasting shows: 300 update_neuron_metadata calls against 300
// get_database_status calls on the same database (the ratio of their times is the figure to watch),
// and 500 import_swc_files_to_db calls of one generated file of 200 samples each. Each run is a fresh
// process on a fresh database that holds one neuron.
//
// Before and after in one run: build this benchmark from earlier revisions as well and pass each with
// --before (repeatable); every round then runs the earlier builds first. The syncs a run makes can be
// counted by running one step by hand under strace -c -f (fdatasync, ftruncate):
//   bench_small_writes --import CELLS 1 DB; strace -c -f bench_small_writes --repeat DB 300 update_neuron_metadata ARGS
// Run: bench_small_writes [--rounds N] [--before PATH]...
// (each program also answers `--import CELLS FILES DB`, `--repeat DB N COMMAND ARGS`: N calls of
// COMMAND with the JSON arguments ARGS in one program, and `--one-by-one CELLS FILES DB`: FILES calls
// of import_swc_files_to_db with one file each; all print their figures on standard output)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "command_runs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kCalls = 300;
constexpr int kImports = 500;

int compare(const selvane::bench::ComparisonOptions& o) {
  const selvane::bench::TempFolder folder("small-writes");
  const std::vector<std::string> names = selvane::bench::build_names(o);
  const fs::path cells = selvane::bench::write_generated_cells(folder.path(), kImports, 200, 4242);
  const std::string edit = json{{"neuronId", 1}, {"metadata", {{"species", "edited"}}}}.dump();
  const std::vector<const char*> steps{"status x300", "edits x300", "imports x500"};
  // seconds[build][step], summed over the rounds
  std::vector<std::vector<double>> seconds(names.size(), std::vector<double>(steps.size(), 0));
  const bool done =
      selvane::bench::run_rounds(o.rounds, names, steps, [&](int round, std::size_t b, std::size_t s) {
        const fs::path dir = folder.path() / fmt::format("round{}-{}-{}", round, names[b], s);
        fs::create_directories(dir);
        const fs::path db = dir / "small.db";
        std::optional<selvane::bench::RunFigures> figures;
        if (s == 2) {
          figures = selvane::bench::run_program(
              o.builds[b], {"--one-by-one", cells.string(), std::to_string(kImports), db.string()});
        } else if (selvane::bench::run_program(o.builds[b], {"--import", cells.string(), "1", db.string()})) {
          const bool status = s == 0;
          figures = selvane::bench::run_program(
              o.builds[b], {"--repeat", db.string(), std::to_string(kCalls),
                            status ? "get_database_status" : "update_neuron_metadata", status ? "{}" : edit});
        }
        if (figures) {
          seconds[b][s] += figures->seconds;
          fs::remove_all(dir);
        }
        return figures;
      });
  if (!done) return 1;
  for (std::size_t b = 0; b < names.size(); ++b) {
    std::printf("%s: edits/status %.2f (%d calls each), %.2f ms per edit, %.2f ms per one-file import\n",
                names[b].c_str(), seconds[b][1] / seconds[b][0], kCalls, 1e3 * seconds[b][1] / (o.rounds * kCalls),
                1e3 * seconds[b][2] / (o.rounds * kImports));
  }
  return 0;
}

int one_by_one(const fs::path& cells, int files, const fs::path& db) {
  std::vector<selvane::bench::Call> calls;
  for (int i = 0; i < files; ++i) {
    calls.push_back({"import_swc_files_to_db", {{"filePaths", {(cells / fmt::format("gen_{}.swc", i)).string()}}}});
  }
  return selvane::bench::run_calls_quietly(db, calls);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::string_view(argv[1]) == "--import") {
    return selvane::bench::import_generated_quietly(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc == 5 && std::string_view(argv[1]) == "--one-by-one") {
    return one_by_one(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc == 6 && std::string_view(argv[1]) == "--repeat") {
    const json args = json::parse(argv[5], nullptr, false);
    if (args.is_discarded()) return 2;
    return selvane::bench::run_calls_quietly(
        argv[2], std::vector<selvane::bench::Call>(std::max(1, std::atoi(argv[3])), {argv[4], args}));
  }
  auto o = selvane::bench::comparison_options(argc, argv, "bench_small_writes", self);
  return compare(o);
}
