// A burst of quick database calls: --calls (1,000 and 4,000 by default) list_neurons_db handed to
// dispatch_invoke at once, as the shell hands over what a page or several clients send, on a database of
// 20 generated neurons with nothing long running. Each burst runs in a fresh process. Prints for each
// its seconds from the first call handed over to the last answer, the CPU seconds the process spent
// meanwhile, and the most threads the process had during the burst (read from /proc every 0.2 ms) with
// the threads it had before it; at the end, per burst size, the ratios of each earlier build's summed
// seconds and CPU seconds to this one's and the mean peaks.
//
// Before and after in one run: pass builds of this same program made against earlier revisions with
// --before (repeatable); bench/build_against.sh makes one from another build folder's libraries, so a
// revision that has no copy of this file can be measured too. Every round runs the earlier builds first.
// Run: bench_dispatch_burst [--calls 1000,4000] [--rounds N] [--before PATH]...
// (each program also answers `--burst DB CALLS`: one burst on the database DB, its figures on standard
// output, and `--import CELLS FILES DB` as the other database benchmarks do)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "command_runs.h"
#include "desktop/database/database_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Answers of calls handed to dispatch_invoke, counted.
class Answers {
 public:
  selvane::desktop::ReplyFn record() {
    return [this](selvane::desktop::Reply reply) {
      std::lock_guard lock(mutex_);
      ++answered_;
      if (!reply.ok) ++failed_;
      cv_.notify_all();
    };
  }
  // False when they are not all in within ten minutes, or one failed.
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(10), [&] { return answered_ >= count; }) && failed_ == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int answered_ = 0;
  int failed_ = 0;
};

int burst(const fs::path& db, int calls, int out) {
  const fs::path dir = db.parent_path();
  fs::create_directories(dir / "xdg");
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  selvane::bench::BenchApp app(dir / "logs");
  (void)selvane::desktop::set_database_path(app.state->database, db);
  { (void)selvane::desktop::get_connection(app.state->database); }  // opening the file is not part of the run
  {
    // The command pool starts with its first call.
    Answers first;
    selvane::desktop::dispatch_invoke(*app.state, "list_neurons_db", json::object(), nullptr, first.record());
    if (!first.wait_for(1)) return 2;
  }
  selvane::bench::PeakThreads threads;
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  Answers answers;
  for (int i = 0; i < calls; ++i) {
    selvane::desktop::dispatch_invoke(*app.state, "list_neurons_db", json::object(), nullptr, answers.record());
  }
  if (!answers.wait_for(calls)) {
    std::fprintf(stderr, "the burst did not answer in full\n");
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  const auto peak = threads.stop();
  const std::string line =
      fmt::format("{:.6f} {:.6f} {} {}\n", seconds, cpu - peak.sampler_cpu_seconds, peak.most, peak.first);
  (void)!::write(out, line.data(), line.size());
  return 0;
}

struct Options {
  std::vector<int> calls{1000, 4000};
  int rounds = 3;
  std::vector<std::string> builds;  // earlier builds first, this program last
};

Options options(int argc, char** argv, const std::string& self) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      o.calls.clear();
      for (std::string_view list = argv[++i]; !list.empty();) {
        const auto comma = list.find(',');
        o.calls.push_back(std::max(1, std::atoi(std::string(list.substr(0, comma)).c_str())));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (arg == "--rounds" && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--before" && i + 1 < argc) {
      o.builds.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "bench_dispatch_burst: ignored %s\n", argv[i]);
    }
  }
  o.builds.push_back(self);
  return o;
}

int compare(const Options& o, const std::string& self) {
  const selvane::bench::TempFolder folder("dispatch-burst");
  std::vector<std::string> names;
  for (std::size_t b = 0; b + 1 < o.builds.size(); ++b) {
    names.push_back(fmt::format("before{}", b + 1));
    std::printf("before%zu: %s\n", b + 1, o.builds[b].c_str());
  }
  names.emplace_back("this");

  constexpr int kNeurons = 20;
  const fs::path cells = selvane::bench::write_generated_cells(folder.path(), kNeurons, 500, 4242);
  const fs::path db = folder.path() / "stored" / "burst.db";
  fs::create_directories(db.parent_path());
  if (!selvane::bench::run_program(self, {"--import", cells.string(), std::to_string(kNeurons), db.string()})) {
    std::printf("storing the neurons failed\n");
    return 1;
  }
  std::printf("%d generated neurons of 500 samples; %u cores; load %s\n", kNeurons,
              std::thread::hardware_concurrency(), selvane::bench::load_average().c_str());

  struct Sums {
    double seconds = 0, cpu = 0, peak = 0;
  };
  std::map<std::pair<int, std::size_t>, Sums> sums;  // (calls, build)
  for (int round = 0; round < o.rounds; ++round) {
    for (const int calls : o.calls) {
      for (std::size_t b = 0; b < o.builds.size(); ++b) {
        auto figures = selvane::bench::numbers_from_program(
            o.builds[b], {"--burst", db.string(), std::to_string(calls)});
        if (!figures || figures->size() < 4) {
          std::printf("%s, %d calls: the run failed\n", names[b].c_str(), calls);
          return 1;
        }
        const auto& f = *figures;
        std::printf("round %d  %-8s %5d calls: %.3f s, CPU %.3f s, peak %.0f threads (%.0f before)\n", round + 1,
                    names[b].c_str(), calls, f[0], f[1], f[2], f[3]);
        std::fflush(stdout);
        Sums& s = sums[{calls, b}];
        s.seconds += f[0];
        s.cpu += f[1];
        s.peak += f[2];
      }
    }
  }
  std::printf("\nsummed over %d rounds (ratios: build / this)\n", o.rounds);
  for (const int calls : o.calls) {
    const Sums& self_sums = sums[{calls, o.builds.size() - 1}];
    for (std::size_t b = 0; b < o.builds.size(); ++b) {
      const Sums& s = sums[{calls, b}];
      std::printf("%5d calls %-8s %.3f s (x%.2f), CPU %.3f s (x%.2f), mean peak %.0f threads\n", calls,
                  names[b].c_str(), s.seconds, s.seconds / self_sums.seconds, s.cpu, s.cpu / self_sums.cpu,
                  s.peak / o.rounds);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc == 4 && std::string_view(argv[1]) == "--burst") {
    return burst(argv[2], std::atoi(argv[3]), STDOUT_FILENO);
  }
  if (argc == 5 && std::string_view(argv[1]) == "--import") {
    return selvane::bench::import_generated_quietly(argv[2], std::atoi(argv[3]), argv[4]);
  }
  return compare(options(argc, argv, self), self);
}
