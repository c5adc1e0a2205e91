// An import killed with SIGKILL at random points leaves a sound database with whole neurons only: the
// test runs the import in a child process (this test program, filtered to ImportKillChild.Run), kills
// it, and compares every stored neuron with a complete import of the same files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "../child_process.h"
#include "../import_test_support.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/statement.h"
#include "desktop/import/import_pipeline.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

constexpr const char* kFolderVariable = "SELVANE_IMPORT_KILL_FOLDER";
constexpr const char* kDatabaseVariable = "SELVANE_IMPORT_KILL_DATABASE";

// A neuron of `samples` samples: a soma point, then axon, basal and apical branches that grow from
// the last sample and now and then from an earlier one.
void write_generated_neuron(const fs::path& path, int samples, std::mt19937& random) {
  std::ofstream out(path);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  std::uniform_int_distribution<int> type_pick(2, 4);
  std::bernoulli_distribution branch(0.05);
  out << "1 1 0 0 0 5 -1\n";
  std::vector<std::array<double, 3>> position{{0, 0, 0}};
  std::vector<int> type{1};
  for (int id = 2; id <= samples; ++id) {
    int parent = id - 1;
    if (id == 2 || branch(random)) parent = std::uniform_int_distribution<int>(1, id - 1)(random);
    const int t = type[parent - 1] == 1 ? type_pick(random) : type[parent - 1];
    auto p = position[parent - 1];
    p = {p[0] + 2 * step(random), p[1] + 2 * step(random) + 1, p[2] + step(random)};
    out << id << ' ' << t << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0.5 " << parent << '\n';
    position.push_back(p);
    type.push_back(t);
  }
}

// The child: loads the folder and imports every file into the database, as the page would.
TEST(ImportKillChild, Run) {
  const char* folder = std::getenv(kFolderVariable);
  const char* database = std::getenv(kDatabaseVariable);
  if (folder == nullptr || database == nullptr) GTEST_SKIP() << "runs only as the child of ImportKill";
  NoDialogs dialogs;
  StateObjects objects = create_state_objects(
      std::make_unique<LoggingState>(fs::path(database).parent_path() / "logs", log::FilterHandle{}, "info", 30u));
  AppState state = objects.view(dialogs);
  set_import_commit_rows(1);  // every file committed on its own: a kill can land between any two
  ASSERT_TRUE(set_database_path(state.database, database));
  const json loaded = expect_answer(state, "load_directory", {{"directoryPath", folder}});
  json ids = json::array();
  for (const json& f : loaded["files"]) ids.push_back(f["id"]);
  expect_answer(state, "import_files", {{"request", {{"fileIds", ids}}}});
}

// Per neuron name: its structures with their vertex, edge, quadric and evolving-quadric row counts.
std::map<std::string, std::string> stored_shape(const fs::path& database) {
  auto c = sql::Connection::open(database.string());
  if (!c) throw std::runtime_error(c.error());
  auto st = c->prepare(
      "SELECT n.name, group_concat(s.name || ':' || s.num_vertices || ':' || s.num_edges || ':' || "
      "(SELECT COUNT(*) FROM vertices v WHERE v.structure_id = s.id) || ':' || "
      "(SELECT COUNT(*) FROM edges e WHERE e.structure_id = s.id) || ':' || "
      "(SELECT COUNT(*) FROM quadric_matrices q WHERE q.entity_id = CAST(s.id AS TEXT)) || ':' || "
      "(SELECT COUNT(*) FROM persistent_quadrics p WHERE p.structure_id = s.id), ',') "
      "FROM neurons n LEFT JOIN (SELECT * FROM dendritic_structures ORDER BY id) s ON s.neuron_id = n.id "
      "GROUP BY n.id");
  if (!st) throw std::runtime_error(st.error());
  std::map<std::string, std::string> shape;
  while (*st->step()) shape[*st->get_text(0)] = st->get_opt_text(1)->value_or("");
  return shape;
}

// The number of neurons a database being written holds; 0 while it has no file or no table yet.
std::size_t stored_neurons(const fs::path& database) {
  if (!fs::exists(database)) return 0;
  auto c = sql::Connection::open(database.string());
  if (!c) return 0;
  auto st = c->prepare("SELECT COUNT(*) FROM neurons");
  if (!st || !*st->step()) return 0;
  const auto count = st->get_int64(0);
  return count ? static_cast<std::size_t>(*count) : 0;
}

// Whether the database has the tables stored_shape reads: a kill can land after the file was created
// and before (or while) its tables were written, and then nothing was stored yet.
bool has_tables(const fs::path& database) {
  auto c = sql::Connection::open(database.string());
  if (!c) throw std::runtime_error(c.error());
  auto st = c->prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('neurons', "
      "'dendritic_structures', 'vertices', 'edges', 'quadric_matrices', 'persistent_quadrics')");
  if (!st || !*st->step()) throw std::runtime_error("no answer");
  return st->get_int64(0).value_or(0) == 6;
}

std::string integrity(const fs::path& database) {
  auto c = sql::Connection::open(database.string());
  if (!c) return c.error();
  auto st = c->prepare("PRAGMA integrity_check");
  if (!st || !*st->step()) return "no answer";
  return *st->get_text(0);
}

class ImportKill : public AppTest {
 protected:
  // Starts the child on `database`; its output goes nowhere.
  pid_t start_child(const fs::path& folder, const fs::path& database) {
    ::setenv(kFolderVariable, folder.c_str(), 1);
    ::setenv(kDatabaseVariable, database.c_str(), 1);
    const pid_t pid = start_this_program("ImportKillChild.Run", /*quiet_errors=*/true);
    ::unsetenv(kFolderVariable);
    ::unsetenv(kDatabaseVariable);
    return pid;
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  // The child's status once it has ended, nothing while it runs.
  static std::optional<int> ended(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
  }
  // Polls until the child's database holds a neuron; the child's status should it end first.
  static std::optional<int> wait_until_stored(pid_t pid, const fs::path& database) {
    while (true) {
      if (auto status = ended(pid)) return status;
      if (stored_neurons(database) > 0) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(ImportKill, SigkillAtRandomPointsLeavesWholeNeuronsOnly) {
  const fs::path folder = temp_ / "cells";
  fs::create_directories(folder);
  std::mt19937 random(2024);
  for (int i = 0; i < 16; ++i) write_generated_neuron(folder / ("cell" + std::to_string(i) + ".swc"), 1000, random);

  // The complete import: the shape every stored neuron must have, how long a run takes and how long
  // its storing lasts (from the first neuron seen in the file to the end of the run).
  const fs::path complete_database = temp_ / "complete.db";
  const auto started = std::chrono::steady_clock::now();
  const pid_t first = start_child(folder, complete_database);
  auto first_stored = std::chrono::steady_clock::time_point{};
  std::optional<int> status;
  while (!(status = ended(first))) {
    if (first_stored == decltype(first_stored){} && stored_neurons(complete_database) > 0)
      first_stored = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto finished = std::chrono::steady_clock::now();
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const auto complete = stored_shape(complete_database);
  ASSERT_EQ(complete.size(), 16u);

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const long full_ms = duration_cast<milliseconds>(finished - started).count();
  const long storing_ms =
      first_stored == decltype(first_stored){} ? 0 : duration_cast<milliseconds>(finished - first_stored).count();
  // Even rounds kill anywhere in the first four fifths of the measured run: start-up, reading,
  // computing or storing. Odd rounds wait for the first stored neuron and kill while the rest are
  // stored. A later run may be faster than the measured one (the machine's load changes): rounds go
  // on until ten kills have landed, and a run that ends before its kill narrows the windows to its own
  // length, so that a first run slowed by a busy machine does not leave every later kill too late.
  long shortest_ms = full_ms;
  long shortest_storing_ms = storing_ms;
  int killed = 0;
  std::size_t most_stored = 0;
  const fs::path database = temp_ / "killed.db";
  for (int round = 0; round < 40 && killed < 10; ++round) {
    fs::remove(database);
    fs::remove(fs::path(database.string() + "-wal"));
    fs::remove(fs::path(database.string() + "-shm"));
    const auto round_started = std::chrono::steady_clock::now();
    const pid_t child = start_child(folder, database);
    std::optional<int> end;
    auto storing_seen = round_started;
    if (round % 2 == 0) {
      std::this_thread::sleep_for(
          milliseconds(std::uniform_int_distribution<long>(shortest_ms / 10, shortest_ms * 4 / 5)(random)));
    } else if (!(end = wait_until_stored(child, database))) {
      storing_seen = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(
          milliseconds(std::uniform_int_distribution<long>(0, shortest_storing_ms)(random)));
    }
    if (!end) {
      ::kill(child, SIGKILL);
      end = wait_for(child);
    }
    if (WIFEXITED(*end)) {  // the run was over before its kill
      const auto now = std::chrono::steady_clock::now();
      shortest_ms = std::min(shortest_ms, static_cast<long>(duration_cast<milliseconds>(now - round_started).count()));
      if (round % 2 == 1 && storing_seen != round_started)
        shortest_storing_ms = std::min(shortest_storing_ms,
                                       static_cast<long>(duration_cast<milliseconds>(now - storing_seen).count()));
    }
    killed += WIFSIGNALED(*end) && WTERMSIG(*end) == SIGKILL;
    if (!fs::exists(database)) continue;  // killed before the database was created
    EXPECT_EQ(integrity(database), "ok") << "round " << round;
    if (!has_tables(database)) continue;  // killed before the tables were written
    const auto stored = stored_shape(database);
    most_stored = std::max(most_stored, stored.size());
    for (const auto& [name, shape] : stored) {
      ASSERT_TRUE(complete.contains(name)) << name;
      EXPECT_EQ(shape, complete.at(name)) << "round " << round << ": " << name << " is stored in part";
    }
  }
  EXPECT_GE(killed, 10);
  EXPECT_GT(most_stored, 0u) << "no kill landed while neurons were being stored";
  // The last killed database takes the rest of the files in a new run.
  ASSERT_EQ(wait_for(start_child(folder, database)), 0);
  EXPECT_EQ(stored_shape(database), complete);
}

}  // namespace
}  // namespace selvane::desktop::testing
