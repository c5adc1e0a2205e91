#pragma once
// What the benchmarks share: dialogs that choose nothing, a private temporary folder, an application
// state for command calls, generated reconstructions and the largest real ones of the data folder.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app_state.h"
#include "desktop/channel.h"

namespace selvane::bench {

namespace fs = std::filesystem;

// Answers every dialog with "nothing chosen".
class NoDialogs : public desktop::Dialogs {
 public:
  std::optional<std::string> save_file(const std::string&, const std::string&,
                                       const std::vector<desktop::FileFilter>&) override;
  std::optional<std::string> open_file(const std::string&, const std::vector<desktop::FileFilter>&) override;
  std::optional<std::vector<std::string>> open_files(const std::string&,
                                                     const std::vector<desktop::FileFilter>&) override;
  std::optional<std::string> pick_folder(const std::string&) override;
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override;
};

// A folder of its own under the temporary folder ("selvane-bench-{tag}-{pid}"), created at once and
// removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The application state with logs (errors only) under `log_folder` and no dialogs.
struct BenchApp {
  explicit BenchApp(const fs::path& log_folder);
  NoDialogs dialogs;
  desktop::StateObjects objects;
  std::unique_ptr<desktop::AppState> state;
};

// How write_neuron_swc grows a neuron: the chance that a sample starts a branch from a random earlier
// sample instead of continuing from the last one, and the spread of each step along x, y and z
// (y also drifts by +1 per step).
struct NeuronShape {
  double branch_chance = 0.05;
  double step_x = 2, step_y = 2, step_z = 1;
};

// A neuron of `samples` samples: a one-point soma, then axon, basal and apical branches growing from
// the last sample and branching now and then.
void write_neuron_swc(const fs::path& path, int samples, std::mt19937& random, const NeuronShape& shape = {});

// A folder `folder`/cells of `files` such neurons of `samples` samples, "gen_0.swc" on, drawn from
// `seed`; answers the folder.
fs::path write_generated_cells(const fs::path& folder, int files, int samples, unsigned seed);

// Unbranched runs of 50 samples, 2 micrometres apart with a slow random turn, each starting from a
// random earlier sample; every 1000th sample repeats its parent's position (a duplicate point and a
// zero-length edge). Written once per process under `folder`; answers the file's path.
std::string write_runs_swc(const fs::path& folder, int samples);

// A deep tree: unbranched growth from the last sample, with a branch from a random earlier sample
// once in `branch_every` samples on average. At 1,000,000 samples and 170 the mean depth is about
// 1,450 links and the deepest chains about 3,800.
void write_deep_tree_swc(const fs::path& path, int samples, int branch_every = 170);

// The `count` largest .swc files of the data folder that load as a tree, largest first.
std::vector<fs::path> largest_real_swc_files(std::size_t count);

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_resident_bytes();

// The most threads this process had at once from construction to stop(): /proc read every 0.2 ms on a
// thread of its own, which is not counted; its CPU time is told apart, so that it can be left out of
// the process's.
class PeakThreads {
 public:
  struct Figures {
    std::size_t first = 0;  // at the first reading
    std::size_t most = 0;
    double sampler_cpu_seconds = 0;
  };
  PeakThreads();
  ~PeakThreads();
  PeakThreads(const PeakThreads&) = delete;
  PeakThreads& operator=(const PeakThreads&) = delete;
  Figures stop();

 private:
  std::atomic<bool> stopping_{false};
  Figures figures_;
  std::thread sampler_;
};

// Forks a child that runs `child` with the writing end of a pipe (it prints a number there, or makes
// the number go there and execs a program) and then ends with status 0; answers that number, or
// nothing when the child printed nothing or did not end with status 0.
std::optional<double> number_from_child(const std::function<void(int out)>& child);
// The same for a child that prints several numbers separated by blanks: all of them, in order.
std::optional<std::vector<double>> numbers_from_child(const std::function<void(int out)>& child);

// What this process has written so far (/proc/self/io): bytes handed to write calls, the number of
// those calls, and bytes that reached the storage layer (dirtied pages of files).
struct WriteCounters {
  std::uint64_t bytes = 0;
  std::uint64_t calls = 0;
  std::uint64_t storage_bytes = 0;
};
WriteCounters write_counters();

// What a run of an import in a child process measured: its seconds, the process's peak resident
// memory, the bytes handed to write calls and the number of calls during the run, and the size of
// the database and its write-ahead log at the end.
struct RunFigures {
  double seconds = 0;
  double peak_bytes = 0;
  double written_bytes = 0;
  double write_calls = 0;
  double database_bytes = 0;
};
// The child's line of figures for a run of `seconds` that wrote `db`, with the counters taken before it.
std::string run_line(double seconds, const WriteCounters& before, const fs::path& db);
// Runs `work` in a child process (fork: the caller starts no threads and opens no database first)
// and reads back the line it answers; nothing when the child failed.
std::optional<RunFigures> run_in_child(const std::function<std::string()>& work);
// Runs `program` with `args` and reads back the numbers it prints; nothing when it failed.
std::optional<std::vector<double>> numbers_from_program(const std::string& program,
                                                        const std::vector<std::string>& args);
// Runs `program` with `args` and reads back the line it prints; nothing when it failed.
std::optional<RunFigures> run_program(const std::string& program, const std::vector<std::string>& args);
// "seconds (neurons/s), peak, written bytes in calls for a database of" as one text.
std::string describe_run(const std::string& what, const RunFigures& run, int files);
// The load averages of the machine, "1 5 15" minutes.
std::string load_average();

// `file` at `target` as a hard link, or a copy where no link can be made; a file already there is kept.
void place_file(const fs::path& file, const fs::path& target);

// One import of several large files against each of them imported alone, for each of `builds` (""
// is this one): `alone(build, i)` imports the i-th file alone, `together(build, n)` the first
// counts[n] files in one import (with whatever the caller puts beside them), each in a fresh process.
// A line for each count starts with `what(count)` and gives the one import's time, peak memory and
// bytes written, the times alone and their sum, and "together/alone", the one import's time over
// that sum. Answers 0, or 1 after a line saying which import failed.
using ImportRun = std::function<std::optional<RunFigures>(const std::string& build, std::size_t index)>;
int compare_together_alone(const std::vector<std::string>& builds, const std::vector<int>& counts,
                           const ImportRun& alone, const ImportRun& together,
                           const std::function<std::string(int count)>& what);

}  // namespace selvane::bench
