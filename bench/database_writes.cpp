// What the merge and the bulk deletion write, against what they change. A source database of generated
// neurons of 5,000 samples (20 and 100 by default; --files takes a list such as 20,300) is stored once by
// import_swc_files_to_db and given its per-path rows by a recompute with criterion "length". Each round
// then runs, each in a fresh process and on fresh copies:
//   merge new      merge_database_execute of the source into an empty database (every neuron copied);
//   merge replace  the same into a copy of the source, every neuron resolved "replace" (each copy first
//                  deletes its namesake with all its rows);
//   bulk delete    bulk_delete_neurons_from_db of every neuron of a copy of the source.
// Prints for each run its seconds, the peak resident memory of its process, the bytes handed to write
// calls and the number of those calls, the size of the database written (with its write-ahead log)
// after it, and the bytes written per byte of that database.
//
// Before and after in one run: build this benchmark from earlier revisions as well and pass each with
// --before (repeatable); every round then runs the earlier builds first, over copies of the same
// databases.
// Run: bench_database_writes [--files 20,100] [--samples N] [--rounds N] [--before PATH]...
// (each program also answers `--import CELLS FILES DB`: stores the first FILES generated files of
// CELLS into a new database DB, and `--run DB COMMAND ARGS`: one command with the JSON arguments ARGS
// on DB; both print their figures on standard output)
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
using selvane::bench::ComparisonOptions;

int compare(const ComparisonOptions& o, const std::string& self) {
  const selvane::bench::TempFolder folder("database-writes");
  const std::vector<std::string> names = selvane::bench::build_names(o);

  for (const int files : o.files) {
    const fs::path dir = folder.path() / fmt::format("n{}", files);
    const fs::path cells = selvane::bench::write_generated_cells(dir, files, o.samples, 4242);
    const fs::path source = dir / "stored" / "source.db";
    fs::create_directories(source.parent_path());
    auto imported = selvane::bench::run_program(
        self, {"--import", cells.string(), std::to_string(files), source.string()});
    auto paths =
        imported ? selvane::bench::run_program(self, {"--run", source.string(), "recompute_evolving_quadrics",
                                                      json{{"criterion", "length"}}.dump()})
                 : std::nullopt;
    if (!paths) {
      std::printf("%d files: storing the source failed\n", files);
      return 1;
    }
    std::printf("\n%d generated neurons of %d samples: imported in %.1f s, database %.3f GB\n", files,
                o.samples, imported->seconds + paths->seconds, paths->database_bytes / 1e9);

    json replace_all = json::array();
    json every_id = json::array();
    for (int i = 0; i < files; ++i) {
      replace_all.push_back({{"neuronName", fmt::format("gen_{}", i)}, {"resolution", "replace"}});
      every_id.push_back(i + 1);  // a new database numbers its neurons from 1 in import order
    }
    struct Step {
      const char* name;
      bool copy_of_source;  // the database written starts as a copy of the source, else empty
      std::string command;
      json args;
    };
    const std::vector<Step> steps{
        {"merge new",
         false,
         "merge_database_execute",
         {{"request", {{"sourcePath", source.string()}, {"resolutions", json::array()}}}}},
        {"merge replace",
         true,
         "merge_database_execute",
         {{"request", {{"sourcePath", source.string()}, {"resolutions", replace_all}}}}},
        {"bulk delete", true, "bulk_delete_neurons_from_db", {{"neuronIds", every_id}}},
    };
    std::vector<const char*> step_names;
    for (const Step& step : steps) step_names.push_back(step.name);
    const bool done =
        selvane::bench::run_rounds(o.rounds, names, step_names, [&](int round, std::size_t b, std::size_t s) {
          const fs::path run_dir = dir / fmt::format("round{}-{}-{}", round, names[b], s);
          fs::create_directories(run_dir);
          const fs::path db = run_dir / "target.db";
          if (steps[s].copy_of_source) fs::copy_file(source, db);
          auto figures = selvane::bench::run_program(
              o.builds[b], {"--run", db.string(), steps[s].command, steps[s].args.dump()});
          if (figures) fs::remove_all(run_dir);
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
  if (argc == 5 && std::string_view(argv[1]) == "--run") {
    const json args = json::parse(argv[4], nullptr, false);
    if (args.is_discarded()) return 2;
    return selvane::bench::run_command_quietly(argv[2], argv[3], args);
  }
  const auto o = selvane::bench::comparison_options(argc, argv, "bench_database_writes", self);
  return compare(o, self);
}
