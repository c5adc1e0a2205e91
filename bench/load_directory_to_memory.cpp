// load_directory_to_memory of generated neurons (default 1,000 files of 5,000 samples), called the way
// the page calls it: posted to the command pool, so the rows are written on a thread of the pool with
// the heap such a thread gets. Every run is a fresh process. Prints files/s of each run, and the best
// and the median of the rounds.
//
// Before and after in one run: build this benchmark from the earlier revision as well and pass it with
// --before; the rounds then alternate (before, after, before, ...) over the same files, and the
// ratios after/before of the best and of the median runs are printed. --after-env NAME=VALUE runs this
// build with that variable set (for settings read at process start, such as GLIBC_TUNABLES); without
// --before, "before" is then this build without it.
//
// Run: bench_load_directory_to_memory [--before PATH] [--after-env NAME=VALUE] [--files N] [--samples N]
//      [--rounds N]
// (each program also answers `--run FOLDER FILES`: one load of FOLDER, its seconds on standard output)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string before;
  std::string after_env;  // NAME=VALUE, or empty
  int files = 1000;
  int samples = 5000;
  int rounds = 3;
};

// One load of `cells` on the command pool; answers its seconds, or exits with 2 when not every file
// was stored.
double load_once(const fs::path& cells, int files) {
  const selvane::bench::TempFolder logs("load-memory-logs");
  selvane::bench::BenchApp app(logs.path());
  std::promise<selvane::desktop::Reply> replied;
  const auto start = std::chrono::steady_clock::now();
  selvane::desktop::dispatch_invoke(*app.state, "load_directory_to_memory",
                                    {{"directoryPath", cells.string()}}, nullptr,
                                    [&](selvane::desktop::Reply reply) { replied.set_value(std::move(reply)); });
  const selvane::desktop::Reply reply = replied.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
  if (!reply.ok || !answer.is_object() || answer.value("importedCount", 0) != files) {
    std::fprintf(stderr, "load_directory_to_memory: %s\n", reply.body.substr(0, 300).c_str());
    std::exit(2);
  }
  return seconds;
}

// Runs `program --run cells files`, with `env` (NAME=VALUE) set when not empty, and answers the seconds
// it printed, or nothing when it failed.
std::optional<double> run_program(const std::string& program, const std::string& env, const fs::path& cells,
                                  int files) {
  const std::string folder = cells.string();
  const std::string count = std::to_string(files);
  return selvane::bench::number_from_child([&](int out) {
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    if (const auto equals = env.find('='); equals != std::string::npos)
      ::setenv(env.substr(0, equals).c_str(), env.substr(equals + 1).c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "--run", folder.c_str(), count.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  });
}

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto number = [&](int& out) {
      if (i + 1 < argc) out = std::max(1, std::atoi(argv[++i]));
    };
    if (arg == "--before" && i + 1 < argc) o.before = argv[++i];
    else if (arg == "--after-env" && i + 1 < argc) o.after_env = argv[++i];
    else if (arg == "--files") number(o.files);
    else if (arg == "--samples") number(o.samples);
    else if (arg == "--rounds") number(o.rounds);
  }
  return o;
}

struct Figures {
  double best = 0;
  double median = 0;
};

// Files/s of the fastest and of the median run.
Figures figures(std::vector<double> seconds, int files) {
  std::sort(seconds.begin(), seconds.end());
  return {files / seconds.front(), files / seconds[seconds.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--run") {
    std::printf("%.6f", load_once(argv[2], std::atoi(argv[3])));
    return 0;
  }
  const Options o = read_options(argc, argv);
  const selvane::bench::TempFolder folder("load-memory");
  const fs::path cells = selvane::bench::write_generated_cells(folder.path(), o.files, o.samples, 7);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // What runs before: the earlier build, or this one without the setting of --after-env.
  const std::string before_program = !o.before.empty() ? o.before : o.after_env.empty() ? "" : self;
  std::printf("load_directory_to_memory, %d files of %d samples, on the command pool; each run a fresh process\n",
              o.files, o.samples);

  std::vector<double> before, after;
  for (int round = 1; round <= o.rounds; ++round) {
    std::string line = fmt::format("round {}:", round);
    if (!before_program.empty()) {
      const auto seconds = run_program(before_program, "", cells, o.files);
      if (!seconds) {
        std::printf("the run of %s failed\n", before_program.c_str());
        return 1;
      }
      before.push_back(*seconds);
      line += fmt::format(" before {:.2f} s ({:.1f} files/s),", *seconds, o.files / *seconds);
    }
    const auto seconds = run_program(self, o.after_env, cells, o.files);
    if (!seconds) {
      std::printf("the run of this build failed\n");
      return 1;
    }
    after.push_back(*seconds);
    std::printf("%s after %.2f s (%.1f files/s)\n", line.c_str(), *seconds, o.files / *seconds);
    std::fflush(stdout);
  }
  const Figures a = figures(after, o.files);
  if (before.empty()) {
    std::printf("files/s: best %.1f, median %.1f\n", a.best, a.median);
    return 0;
  }
  const Figures b = figures(before, o.files);
  std::printf("files/s before: best %.1f, median %.1f\n", b.best, b.median);
  std::printf("files/s after:  best %.1f, median %.1f\n", a.best, a.median);
  std::printf("after/before: best %.2fx, median %.2fx\n", a.best / b.best, a.median / b.median);
  return 0;
}
