/*
 * Holds the helpers the benchmarks share: dialogs that choose nothing, a per-process temporary
 * folder, an application state, seeded SWC generators, and measurements taken from getrusage and
 * /proc. Runs in other processes go through numbers_from_child, which forks, hands the child the
 * writing end of a pipe and parses whatever numbers the child wrote there. run_in_child and
 * run_program turn those numbers into RunFigures by position, so the order run_line writes them in
 * must match the field order figures_of reads. compare_together_alone builds on these runners to
 * set one import of several files against the same files imported one by one.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "morphology/swc.h"
#include "util/allocator.h"

namespace selvane::bench {

namespace {
// The benchmarks run with the allocator set up as the application sets it at start-up.
const bool allocator_set_up = (util::keep_freed_memory_for_reuse(), true);
}  // namespace

// Every dialog answers nullopt, so a command that asks the user for a path sees a cancelled
// dialog.
std::optional<std::string> NoDialogs::save_file(const std::string&, const std::string&,
                                                const std::vector<desktop::FileFilter>&) {
  return std::nullopt;
}
std::optional<std::string> NoDialogs::open_file(const std::string&, const std::vector<desktop::FileFilter>&) {
  return std::nullopt;
}
std::optional<std::vector<std::string>> NoDialogs::open_files(const std::string&,
                                                              const std::vector<desktop::FileFilter>&) {
  return std::nullopt;
}
std::optional<std::string> NoDialogs::pick_folder(const std::string&) { return std::nullopt; }
std::optional<std::vector<std::string>> NoDialogs::pick_folders(const std::string&) { return std::nullopt; }

// The process id in the name keeps two benchmark processes with the same tag out of each other's
// folder.
TempFolder::TempFolder(const std::string& tag)
    : path_(fs::temp_directory_path() / fmt::format("selvane-bench-{}-{}", tag, ::getpid())) {
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails or the folder is
  // already gone.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Members are built in declaration order (dialogs, objects, state), which the state needs because
// it takes a view of both.
BenchApp::BenchApp(const fs::path& log_folder)
    : objects(desktop::create_state_objects(std::make_unique<desktop::LoggingState>(
          log_folder, log::FilterHandle{}, std::string("error"), 30u))),
      state(std::make_unique<desktop::AppState>(objects.view(dialogs))) {}

// Sample ids are 1-based, so position and type are indexed by parent - 1.
void write_neuron_swc(const fs::path& path, int samples, std::mt19937& random, const NeuronShape& shape) {
  std::ofstream out(path);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::uniform_int_distribution<int> type_pick(2, 4);
  std::bernoulli_distribution branch(shape.branch_chance);
  out << "1 1 0 0 0 5 -1\n";
  std::vector<std::array<double, 3>> position{{0, 0, 0}};
  std::vector<int> type{1};
  for (int id = 2; id <= samples; ++id) {
    int parent = id - 1;
    // For id 2 the draw is uniform over [1, 1], so the first non-soma sample always hangs from the
    // soma.
    if (id == 2 || branch(random)) parent = std::uniform_int_distribution<int>(1, id - 1)(random);
    // A sample hanging from the soma draws type 2, 3 or 4; any other sample takes its parent's
    // type, so each branch leaving the soma keeps one type.
    const int t = type[parent - 1] == 1 ? type_pick(random) : type[parent - 1];
    auto p = position[parent - 1];
    // With the default shape, x moves by up to ±2, z by up to ±1, and y by -1 to +3.
    p = {p[0] + shape.step_x * step(random), p[1] + shape.step_y * step(random) + 1, p[2] + shape.step_z * step(random)};
    out << id << ' ' << t << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0.5 " << parent << '\n';
    position.push_back(p);
    type.push_back(t);
  }
}

std::string write_runs_swc(const fs::path& folder, int samples) {
  const fs::path path = folder / ("runs-" + std::to_string(samples) + ".swc");
  // A file already there is reused, and the fixed seed makes its content the same for the same
  // sample count.
  if (fs::exists(path)) return path.string();
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> turn(0, 0.3);
  struct P {
    double x, y, z;
  };
  std::vector<P> points{{0, 0, 0}};
  std::ofstream out(path);
  out << "1 1 0 0 0 5 -1\n";
  while (static_cast<int>(points.size()) < samples) {
    const std::size_t from = std::uniform_int_distribution<std::size_t>(0, points.size() - 1)(rng);
    P p = points[from];
    // from is a 0-based index; its SWC id is one more.
    std::size_t parent = from + 1;
    double dx = turn(rng), dy = turn(rng), dz = turn(rng);
    for (int k = 0; k < 50 && static_cast<int>(points.size()) < samples; ++k) {
      dx += turn(rng);
      dy += turn(rng);
      dz += turn(rng);
      // The tiny term keeps the division finite if the accumulated turn is exactly zero.
      const double norm = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-12;
      // points.size() + 1 is the id of the sample about to be added, so ids 1000, 2000 and so on
      // keep the parent's position unchanged.
      if ((points.size() + 1) % 1000 != 0) {
        p.x += 2 * dx / norm;
        p.y += 2 * dy / norm;
        p.z += 2 * dz / norm;
      }
      points.push_back(p);
      const std::size_t id = points.size();
      out << id << " 3 " << p.x << ' ' << p.y << ' ' << p.z << " 1 " << parent << '\n';
      parent = id;
    }
  }
  return path.string();
}

void write_deep_tree_swc(const fs::path& path, int samples, int branch_every) {
  // Binary mode writes each line ending as a bare "\n" on every platform.
  std::ofstream out(path, std::ios::binary);
  out << fmt::format("# generated: {} samples\n1 1 0.0 0.0 0.0 5.0 -1\n", samples);
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::vector<std::array<double, 3>> pos{{0, 0, 0}};
  const auto every = static_cast<std::uint64_t>(branch_every);
  for (int id = 2; id <= samples; ++id) {
    // A branch happens with chance 1/branch_every; its parent is uniform over ids 1 to id - 1.
    const bool branch = rng() % every == 0;
    const int parent = branch ? 1 + static_cast<int>(rng() % static_cast<unsigned>(id - 1)) : id - 1;
    const auto& pp = pos[static_cast<std::size_t>(parent - 1)];
    std::array<double, 3> p{pp[0] + step(rng), pp[1] + step(rng), pp[2] + step(rng) + 0.5};
    pos.push_back(p);
    out << fmt::format("{} 3 {:.4f} {:.4f} {:.4f} {:.3f} {}\n", id, p[0], p[1], p[2], 0.5 + 0.25 * step(rng),
                       parent);
  }
}

std::vector<fs::path> largest_real_swc_files(std::size_t count) {
  std::vector<std::pair<std::uintmax_t, fs::path>> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(SELVANE_DATA_DIR, ec)) {
    // Only files that load as a tree count, and checking that means loading every .swc file under
    // the folder.
    if (e.path().extension() == ".swc" && morphology::load_swc_dendrite(e.path())) {
      files.emplace_back(fs::file_size(e.path()), e.path());
    }
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < files.size() && i < count; ++i) out.push_back(files[i].second);
  return out;
}

std::uint64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

fs::path write_generated_cells(const fs::path& folder, int files, int samples, unsigned seed) {
  const fs::path cells = folder / "cells";
  fs::create_directories(cells);
  std::mt19937 random(seed);
  for (int i = 0; i < files; ++i) write_neuron_swc(cells / fmt::format("gen_{}.swc", i), samples, random);
  return cells;
}

std::optional<std::vector<double>> numbers_from_child(const std::function<void(int out)>& child) {
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  // In the child, _exit skips destructors and atexit handlers, so the child never removes the
  // parent's TempFolder or flushes inherited stdio buffers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    child(ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[256];
  // Everything is read before waitpid, so a child that writes more than the pipe buffer holds is
  // not left blocked.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An empty output or any exit other than a normal status 0 gives nothing.
  if (out.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<double> numbers;
  const char* at = out.c_str();
  // strtod skips leading blanks and stops at the first text that is not a number: "1.5 2 3\n"
  // gives [1.5, 2, 3].
  for (char* end = nullptr;; at = end) {
    const double value = std::strtod(at, &end);
    if (end == at) break;
    numbers.push_back(value);
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

std::optional<double> number_from_child(const std::function<void(int out)>& child) {
  auto numbers = numbers_from_child(child);
  if (!numbers) return std::nullopt;
  return numbers->front();
}

namespace {

// The threads of this process (the 20th field of /proc/self/stat, after the command name's parenthesis).
std::size_t threads_of_process(int stat_fd) {
  char text[1024];
  const ssize_t n = ::pread(stat_fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The last ')' is used because the command name in parentheses may itself contain spaces or ')'.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return 0;
  ++at;
  // Fields 3 to 19 come before it.
  for (int field = 3; field <= 20 && *at != '\0'; ++field) {
    while (*at == ' ') ++at;
    // Field 20 is num_threads.
    if (field == 20) return static_cast<std::size_t>(std::strtoull(at, nullptr, 10));
    while (*at != ' ' && *at != '\0') ++at;
  }
  return 0;
}

}  // namespace

PeakThreads::PeakThreads() {
  std::atomic<bool> started{false};
  // The thread reopens /proc/self/stat once and rereads it from offset 0 with pread on every pass.
  sampler_ = std::thread([this, &started] {
    const int stat_fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    bool first = true;
    for (;;) {
      // The sampler itself is one of them.
      const std::size_t now = stat_fd >= 0 ? threads_of_process(stat_fd) - 1 : 0;
      if (first) {
        figures_.first = now;
        first = false;
        started = true;
        started.notify_one();
      }
      // most is updated before stopping_ is checked, so the last reading taken after stop() still
      // counts.
      figures_.most = std::max(figures_.most, now);
      if (stopping_) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (stat_fd >= 0) ::close(stat_fd);
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    figures_.sampler_cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  });
  // The constructor returns only after the first reading, so figures_.first is the count before
  // the caller's work starts; the local flag is not touched by the thread after that.
  started.wait(false);
}

PeakThreads::~PeakThreads() { stop(); }

// A second call finds the thread already joined and answers the same figures; the destructor
// relies on this.
PeakThreads::Figures PeakThreads::stop() {
  if (sampler_.joinable()) {
    stopping_ = true;
    sampler_.join();
  }
  return figures_;
}

WriteCounters write_counters() {
  WriteCounters counters;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // /proc/self/io holds "key: value" lines; an unreadable file leaves every counter at 0.
  while (io >> key >> value) {
    if (key == "wchar:") counters.bytes = value;
    else if (key == "syscw:") counters.calls = value;
    else if (key == "write_bytes:") counters.storage_bytes = value;
  }
  return counters;
}

std::string run_line(double seconds, const WriteCounters& before, const fs::path& db) {
  const WriteCounters after = write_counters();
  std::error_code ec;
  double size = 0;
  for (const char* suffix : {"", "-wal"}) {
    // The database and its -wal file are summed; a missing file is skipped through the error code.
    const auto bytes = fs::file_size(db.string() + suffix, ec);
    if (!ec) size += static_cast<double>(bytes);
  }
  // The five figures follow RunFigures' field order, which figures_of reads by position.
  return fmt::format("{} {} {} {} {}", seconds, static_cast<double>(peak_resident_bytes()),
                     static_cast<double>(after.bytes - before.bytes), static_cast<double>(after.calls - before.calls),
                     size);
}

namespace {

std::optional<RunFigures> figures_of(const std::optional<std::vector<double>>& numbers) {
  // Fewer than five numbers gives nothing; extra numbers are ignored.
  if (!numbers || numbers->size() < 5) return std::nullopt;
  const auto& n = *numbers;
  return RunFigures{n[0], n[1], n[2], n[3], n[4]};
}

}  // namespace

std::optional<RunFigures> run_in_child(const std::function<std::string()>& work) {
  return figures_of(numbers_from_child([&](int out) {
    const std::string line = work();
    (void)!::write(out, line.data(), line.size());
  }));
}

std::optional<std::vector<double>> numbers_from_program(const std::string& program,
                                                        const std::vector<std::string>& args) {
  return numbers_from_child([&](int out) {
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  });
}

std::optional<RunFigures> run_program(const std::string& program, const std::vector<std::string>& args) {
  return figures_of(numbers_from_program(program, args));
}

std::string describe_run(const std::string& what, const RunFigures& r, int files) {
  // Peak bytes are shown in MiB (divided by 2^20), written and database bytes in GB (divided by
  // 10^9).
  return fmt::format("{} {:.1f} s ({:.2f} neurons/s), peak {:.0f} MiB, written {:.2f} GB in {:.0f}k calls for a "
                     "{:.2f} GB database",
                     what, r.seconds, files / r.seconds, r.peak_bytes / (1 << 20), r.written_bytes / 1e9,
                     r.write_calls / 1e3, r.database_bytes / 1e9);
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  // getloadavg answers how many averages it filled; fewer than three gives "?".
  if (::getloadavg(load, 3) < 3) return "?";
  return fmt::format("{:.1f} {:.1f} {:.1f}", load[0], load[1], load[2]);
}

void place_file(const fs::path& file, const fs::path& target) {
  if (fs::exists(target)) return;
  std::error_code ec;
  fs::create_hard_link(file, target, ec);
  // Linking fails, for instance, across file systems; the copy then throws if it fails too.
  if (ec) fs::copy_file(file, target);
}

int compare_together_alone(const std::vector<std::string>& builds, const std::vector<int>& counts,
                           const ImportRun& alone, const ImportRun& together,
                           const std::function<std::string(int count)>& what) {
  // Each build first imports the first `most` files alone, one run per file, so every count reuses
  // those times: with counts {2, 4}, four alone runs, then the count 2 line sums alone[0] +
  // alone[1].
  const int most = *std::max_element(counts.begin(), counts.end());
  for (const std::string& build : builds) {
    const std::string label = build.empty() ? "this build" : build;
    // The load average is read once per build, before its runs.
    const std::string load = load_average();
    std::vector<double> alone_seconds;
    for (int i = 0; i < most; ++i) {
      auto run = alone(build, static_cast<std::size_t>(i));
      // The first failed run ends the whole comparison with 1, leaving later builds and counts
      // unrun.
      if (!run) {
        std::printf("%s: the import of one file failed\n", label.c_str());
        return 1;
      }
      alone_seconds.push_back(run->seconds);
    }
    for (std::size_t n = 0; n < counts.size(); ++n) {
      const int count = counts[n];
      auto run = together(build, n);
      if (!run) {
        std::printf("%s: the import of %d files failed\n", label.c_str(), count);
        return 1;
      }
      double sum = 0;
      std::string parts;
      for (int i = 0; i < count; ++i) {
        sum += alone_seconds[static_cast<std::size_t>(i)];
        parts += fmt::format("{}{:.1f}", i ? " + " : "", alone_seconds[static_cast<std::size_t>(i)]);
      }
      std::printf(
          "%s, %s (load %s): together %.1f s (peak %.0f MiB, written %.2f GB), alone %s = %.1f s, "
          "together/alone %.2f\n",
          what(count).c_str(), label.c_str(), load.c_str(), run->seconds, run->peak_bytes / (1 << 20),
          run->written_bytes / 1e9, parts.c_str(), sum, run->seconds / sum);
      // Flushing makes each line appear as soon as its import ends, even when stdout is redirected
      // to a file.
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace selvane::bench
