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
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/database/database_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;
using nlohmann::json;
using selvane::bench::BenchApp;
using selvane::bench::RunFigures;

// Runs `command` on `db` (the open database) and prints the figures of the command alone on the
// descriptor `out`. A reply that failed, or an object that answers success false, fails the run.
int run_command(const fs::path& db, const std::string& command, const json& args, int out) {
  const fs::path dir = db.parent_path();
  fs::create_directories(dir / "xdg");
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  BenchApp app(dir / "logs");
  (void)set_database_path(app.state->database, db);
  { (void)get_connection(app.state->database); }  // opening the file is not part of the run
  const auto written = selvane::bench::write_counters();
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = invoke_command_sync(*app.state, command, args, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const json answer = json::parse(reply.body, nullptr, false);
  if (!reply.ok || answer.is_discarded() || (answer.is_object() && answer.value("success", true) != true)) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), reply.body.substr(0, 300).c_str());
    return 2;
  }
  std::string line = selvane::bench::run_line(seconds, written, db) + "\n";
  (void)!::write(out, line.data(), line.size());
  return 0;
}

// Runs `command` with standard output sent to /dev/null (the recompute's trace goes there) and the
// figures to the original standard output.
int with_quiet_output(const fs::path& db, const std::string& command, const json& args) {
  std::fflush(stdout);
  const int figures = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (figures < 0 || null < 0) return 3;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  return run_command(db, command, args, figures);
}

struct Options {
  std::vector<int> files{20, 100};
  int samples = 5000;
  int rounds = 2;
  std::vector<std::string> builds;  // earlier builds first, this program last
};

std::string describe(const std::string& build, const char* step, const RunFigures& r) {
  return fmt::format(
      "{:<10} {:<14} {:7.2f} s  peak {:5.0f} MiB  written {:7.3f} GB in {:8.0f}k calls  database "
      "{:6.3f} GB  written/database {:6.2f}",
      build, step, r.seconds, r.peak_bytes / (1 << 20), r.written_bytes / 1e9, r.write_calls / 1e3,
      r.database_bytes / 1e9, r.written_bytes / r.database_bytes);
}

int compare(const Options& o, const std::string& self) {
  const selvane::bench::TempFolder folder("database-writes");
  std::vector<std::string> names;
  for (std::size_t b = 0; b + 1 < o.builds.size(); ++b) names.push_back(fmt::format("before{}", b + 1));
  names.push_back("this");
  for (std::size_t b = 0; b + 1 < o.builds.size(); ++b)
    std::printf("before%zu: %s\n", b + 1, o.builds[b].c_str());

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
    std::vector<std::vector<double>> seconds(o.builds.size(), std::vector<double>(steps.size(), 0));
    for (int round = 1; round <= o.rounds; ++round) {
      std::printf("round %d, load %s\n", round, selvane::bench::load_average().c_str());
      for (std::size_t b = 0; b < o.builds.size(); ++b) {
        for (std::size_t s = 0; s < steps.size(); ++s) {
          const fs::path run_dir = dir / fmt::format("round{}-{}-{}", round, names[b], s);
          fs::create_directories(run_dir);
          const fs::path db = run_dir / "target.db";
          if (steps[s].copy_of_source) fs::copy_file(source, db);
          auto figures = selvane::bench::run_program(
              o.builds[b], {"--run", db.string(), steps[s].command, steps[s].args.dump()});
          if (!figures) {
            std::printf("%s %s failed\n", names[b].c_str(), steps[s].name);
            return 1;
          }
          std::printf("  %s\n", describe(names[b], steps[s].name, *figures).c_str());
          std::fflush(stdout);
          seconds[b][s] += figures->seconds;
          fs::remove_all(run_dir);
        }
      }
    }
    for (std::size_t b = 0; b + 1 < o.builds.size(); ++b) {
      for (std::size_t s = 0; s < steps.size(); ++s) {
        std::printf("mean %s: %s/this %.2f\n", steps[s].name, names[b].c_str(),
                    seconds[b][s] / seconds.back()[s]);
      }
    }
  }
  return 0;
}

std::vector<int> number_list(std::string_view text) {
  std::vector<int> list;
  while (!text.empty()) {
    const auto comma = text.find(',');
    list.push_back(std::max(1, std::atoi(std::string(text.substr(0, comma)).c_str())));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::string_view(argv[1]) == "--import") {
    std::vector<std::string> files;
    for (int i = 0; i < std::atoi(argv[3]); ++i)
      files.push_back((fs::path(argv[2]) / fmt::format("gen_{}.swc", i)).string());
    return with_quiet_output(argv[4], "import_swc_files_to_db", {{"filePaths", files}});
  }
  if (argc == 5 && std::string_view(argv[1]) == "--run") {
    const json args = json::parse(argv[4], nullptr, false);
    if (args.is_discarded()) return 2;
    return with_quiet_output(argv[2], argv[3], args);
  }
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--files" && i + 1 < argc)
      o.files = number_list(argv[++i]);
    else if (arg == "--samples" && i + 1 < argc)
      o.samples = std::max(2, std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc)
      o.rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--before" && i + 1 < argc)
      o.builds.push_back(argv[++i]);
    else
      std::fprintf(stderr, "bench_database_writes: %s ignored\n", argv[i]);
  }
  o.builds.push_back(self);
  return compare(o, self);
}
