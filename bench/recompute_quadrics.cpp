// recompute_evolving_quadrics on generated neurons of 5,000 samples (20 and 100 by default; --files
// takes a list such as 20,300), stored once by import_swc_files_to_db. Each round gives every build
// its own copy of that database and runs on it, each in a fresh process: a plain run on the freshly
// imported neurons (every structure computed), a forced run without criterion, a forced run with
// criterion "length" (paths too), and a forced run after every whole tree's vertex and edge rows were
// deleted (each written again from its source file, once the file is found to hold the samples that
// the compartments' rows store). Prints for each run its seconds, the peak resident memory of its
// process, the bytes handed to write calls and the number of those calls, the size of the database
// (with its write-ahead log) after it, and the bytes written per byte of database. The trace lines of
// the runs go to /dev/null; their few hundred bytes a structure are counted with the rest.
//
// Before and after in one run: build this benchmark from earlier revisions as well and pass each with
// --before (repeatable); every round then runs the earlier builds first, over copies of the same
// database.
// Run: bench_recompute_quadrics [--files 20,100] [--samples N] [--rounds N] [--before PATH]...
// (each program also answers `--import CELLS FILES DB`: stores the first FILES generated files of
// CELLS into a new database DB, and `--run DB ARGS`: one recompute with the JSON arguments ARGS on
// DB; both print their figures on standard output)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "command_runs.h"
#include "desktop/database/connection.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using selvane::bench::ComparisonOptions;

struct Step {
  const char* name;
  json args;
  bool lose_whole_trees = false;  // delete every whole tree's vertex and edge rows first
};

bool lose_whole_trees(const fs::path& db) {
  auto connection = selvane::desktop::sql::Connection::open(db.string());
  if (!connection) return false;
  const char* whole = "(SELECT id FROM dendritic_structures WHERE structure_type = 'full')";
  return connection
      ->execute_batch(fmt::format("DELETE FROM edges WHERE structure_id IN {0};DELETE FROM vertices WHERE "
                                  "structure_id IN {0};",
                                  whole))
      .has_value();
}

int compare(const ComparisonOptions& o, const std::string& self) {
  const selvane::bench::TempFolder folder("recompute");
  const std::vector<Step> steps{
      {"plain", json::object()},
      {"forced", {{"force", true}}},
      {"forced length", {{"force", true}, {"criterion", "length"}}},
      {"lost whole trees", {{"force", true}}, true},
  };
  const std::vector<std::string> names = selvane::bench::build_names(o);

  for (const int files : o.files) {
    const fs::path dir = folder.path() / fmt::format("n{}", files);
    const fs::path cells = selvane::bench::write_generated_cells(dir, files, o.samples, 4242);
    const fs::path stored = dir / "stored" / "recompute.db";
    fs::create_directories(stored.parent_path());
    auto imported = selvane::bench::run_program(
        self, {"--import", cells.string(), std::to_string(files), stored.string()});
    if (!imported) {
      std::printf("%d files: the import failed\n", files);
      return 1;
    }
    std::printf("\n%d generated neurons of %d samples: imported in %.1f s, database %.3f GB\n", files,
                o.samples, imported->seconds, imported->database_bytes / 1e9);
    std::vector<const char*> step_names;
    for (const Step& step : steps) step_names.push_back(step.name);
    const bool done =
        selvane::bench::run_rounds(o.rounds, names, step_names, [&](int round, std::size_t b, std::size_t s) {
          // Each build runs its steps one after another on a copy of its own.
          const fs::path run_dir = dir / fmt::format("round{}-{}", round, names[b]);
          const fs::path db = run_dir / "recompute.db";
          if (s == 0) {
            fs::create_directories(run_dir);
            fs::copy_file(stored, db);
          }
          if (steps[s].lose_whole_trees && !lose_whole_trees(db))
            return std::optional<selvane::bench::RunFigures>();
          auto figures =
              selvane::bench::run_program(o.builds[b], {"--run", db.string(), steps[s].args.dump()});
          if (figures && s + 1 == steps.size()) fs::remove_all(run_dir);
          return figures;
        });
    if (!done) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::string_view(argv[1]) == "--import") {
    return selvane::bench::import_generated_quietly(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--run") {
    const json args = json::parse(argv[3], nullptr, false);
    if (args.is_discarded()) return 2;
    return selvane::bench::run_command_quietly(argv[2], "recompute_evolving_quadrics", args);
  }
  const auto o = selvane::bench::comparison_options(argc, argv, "bench_recompute_quadrics", self);
  return compare(o, self);
}
