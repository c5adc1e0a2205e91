#pragma once
// What the benchmarks that run commands on a database in fresh processes share: one command run with its
// figures on standard output, the generated import that stores their source database, the options and
// lines of a comparison of builds, and the mean ratios that end it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"

namespace selvane::bench {

// One command call: its name and JSON arguments.
struct Call {
  std::string command;
  nlohmann::json args;
};

// Runs `calls` one after the other in one program on the database `db` (its logs and XDG folder beside
// it) and prints the figures of the calls together (run_line) on standard output, as
// run_command_quietly does for one.
int run_calls_quietly(const fs::path& db, const std::vector<Call>& calls);

// Runs `command` with `args` on the database `db` (its logs and XDG folder beside it) and prints the
// figures of the command alone (run_line) on standard output; whatever the command prints goes to
// /dev/null. A reply that failed, or an object that answers success false, fails the run (status 2;
// 3 when standard output could not be redirected).
int run_command_quietly(const fs::path& db, const std::string& command, const nlohmann::json& args);

// Stores the first `files` generated files of `cells` ("gen_0.swc" on) into the new database `db`
// through import_swc_files_to_db, as run_command_quietly does.
int import_generated_quietly(const fs::path& cells, int files, const fs::path& db);

// The options of a comparison of builds: --files 20,100 --samples N --rounds N --before PATH...
struct ComparisonOptions {
  std::vector<int> files{20, 100};
  int samples = 5000;
  int rounds = 2;
  std::vector<std::string> builds;  // earlier builds first, this program last
};
// Reads the options after the program's name; says on standard error, under `program`, which it ignores.
// The running program `self` is the last build.
ComparisonOptions comparison_options(int argc, char** argv, const std::string& program,
                                     const std::string& self);

// The names of the builds, "before1" on and "this" last, the earlier ones printed with their paths.
std::vector<std::string> build_names(const ComparisonOptions& options);

// One run's line: build, step, seconds, peak memory, bytes written and calls, database size, and
// bytes written per byte of database.
std::string describe_step(const std::string& build, const char* step, const RunFigures& run);

// The runs of a comparison: `rounds` rounds, in each of which every build (`names`, this one last) runs
// every step in order through `run(round, build, step)`, which answers the run's figures or nothing
// when it failed. Prints a line for each run, and at the end the ratio of each earlier build's summed
// seconds to this one's, step by step. Answers false at the first failed run, after saying which.
bool run_rounds(
    int rounds, const std::vector<std::string>& names, const std::vector<const char*>& steps,
    const std::function<std::optional<RunFigures>(int round, std::size_t build, std::size_t step)>& run);

}  // namespace selvane::bench
