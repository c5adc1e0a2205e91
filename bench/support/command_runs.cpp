/*
 * Runs desktop commands on a database inside this process and writes their figures as one line to
 * a saved copy of standard output. It also provides the pieces a build comparison needs.
 * run_calls_quietly sends standard output to /dev/null. run_calls then sets up the app beside the
 * database, opens the connection, times only the calls and checks every reply before writing
 * run_line's text. run_rounds relies on the last build being this program, as comparison_options
 * arranges.
 */
#include "command_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "desktop/database/database_state.h"
#include "desktop/dispatch.h"

namespace selvane::bench {

namespace {

using nlohmann::json;

int run_calls(const fs::path& db, const std::vector<Call>& calls, int out) {
  // The XDG data folder and logs sit beside the database, and XDG_DATA_HOME is overwritten before
  // BenchApp is built.
  const fs::path dir = db.parent_path();
  fs::create_directories(dir / "xdg");
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  BenchApp app(dir / "logs");
  (void)desktop::set_database_path(app.state->database, db);
  { (void)desktop::get_connection(app.state->database); }  // opening the file is not part of the run
  // The write counters and the clock start only once the connection is open, so setup stays out of
  // the figures handed to run_line.
  const auto written = write_counters();
  const auto start = std::chrono::steady_clock::now();
  std::vector<desktop::Reply> replies;
  replies.reserve(calls.size());
  for (const Call& call : calls) {
    replies.push_back(desktop::invoke_command_sync(*app.state, call.command, call.args, nullptr));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const desktop::Reply& reply = replies[i];
    const json answer = json::parse(reply.body, nullptr, false);
    // A missing "success" counts as true, and a non-object answer passes on reply.ok alone. The
    // first bad reply prints its command and at most 300 characters of its body, then gives status
    // 2 before any figures are written.
    if (!reply.ok || answer.is_discarded() || (answer.is_object() && answer.value("success", true) != true)) {
      std::fprintf(stderr, "%s: %s\n", calls[i].command.c_str(), reply.body.substr(0, 300).c_str());
      return 2;
    }
  }
  std::string line = run_line(seconds, written, db) + "\n";
  (void)!::write(out, line.data(), line.size());
  return 0;
}

std::vector<int> number_list(std::string_view text) {
  std::vector<int> list;
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Each comma-separated piece goes through atoi and is raised to at least 1. "20,100" gives
    // {20, 100}, "0,x" gives {1, 1}, a trailing comma adds nothing and empty text gives an empty
    // list.
    list.push_back(std::max(1, std::atoi(std::string(text.substr(0, comma)).c_str())));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

}  // namespace

int run_calls_quietly(const fs::path& db, const std::vector<Call>& calls) {
  // The recompute's trace goes to standard output; the figures go to the original one.
  std::fflush(stdout);
  // Flushing first keeps stdio's buffered text on the real output. The duplicate keeps that output
  // reachable after descriptor 1 is replaced, and descriptor 1 stays on /dev/null for the rest of
  // the process.
  const int figures = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (figures < 0 || null < 0) return 3;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  return run_calls(db, calls, figures);
}

int run_command_quietly(const fs::path& db, const std::string& command, const json& args) {
  return run_calls_quietly(db, {Call{command, args}});
}

int import_generated_quietly(const fs::path& cells, int files, const fs::path& db) {
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back((cells / fmt::format("gen_{}.swc", i)).string());
  return run_command_quietly(db, "import_swc_files_to_db", {{"filePaths", paths}});
}

ComparisonOptions comparison_options(int argc, char** argv, const std::string& program,
                                     const std::string& self) {
  // Unknown arguments, and a flag given last without its value, are reported and skipped. --files
  // replaces the default list, --before may repeat, and --samples and --rounds never drop below 2
  // and 1.
  ComparisonOptions o;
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
      std::fprintf(stderr, "%s: %s ignored\n", program.c_str(), argv[i]);
  }
  o.builds.push_back(self);
  return o;
}

std::vector<std::string> build_names(const ComparisonOptions& o) {
  std::vector<std::string> names;
  // Every build but the last becomes beforeN, counting from 1: builds {a, b, self} give before1,
  // before2, this.
  for (std::size_t b = 0; b + 1 < o.builds.size(); ++b) names.push_back(fmt::format("before{}", b + 1));
  names.push_back("this");
  for (std::size_t b = 0; b + 1 < o.builds.size(); ++b)
    std::printf("before%zu: %s\n", b + 1, o.builds[b].c_str());
  return names;
}

std::string describe_step(const std::string& build, const char* step, const RunFigures& r) {
  return fmt::format(
      "{:<10} {:<14} {:7.2f} s  peak {:5.0f} MiB  written {:7.3f} GB in {:8.0f}k calls  database "
      "{:6.3f} GB  written/database {:6.2f}",
      build, step, r.seconds, r.peak_bytes / (1 << 20), r.written_bytes / 1e9, r.write_calls / 1e3,
      r.database_bytes / 1e9, r.written_bytes / r.database_bytes);
}

bool run_rounds(
    int rounds, const std::vector<std::string>& names, const std::vector<const char*>& steps,
    const std::function<std::optional<RunFigures>(int round, std::size_t build, std::size_t step)>& run) {
  // Each build runs each step once per round, so the ratio of totals equals the ratio of means.
  std::vector<std::vector<double>> seconds(names.size(), std::vector<double>(steps.size(), 0));
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d, load %s\n", round, load_average().c_str());
    for (std::size_t b = 0; b < names.size(); ++b) {
      for (std::size_t s = 0; s < steps.size(); ++s) {
        const auto figures = run(round, b, s);
        if (!figures) {
          std::printf("%s %s failed\n", names[b].c_str(), steps[s]);
          return false;
        }
        std::printf("  %s\n", describe_step(names[b], steps[s], *figures).c_str());
        std::fflush(stdout);
        seconds[b][s] += figures->seconds;
      }
    }
  }
  // The last row is this build, so the loop stops before it: totals of 6.2 s for before1 against
  // 4.1 s here print 1.51.
  for (std::size_t b = 0; b + 1 < names.size(); ++b) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      std::printf("mean %s: %s/this %.2f\n", steps[s], names[b].c_str(), seconds[b][s] / seconds.back()[s]);
    }
  }
  return true;
}

}  // namespace selvane::bench
