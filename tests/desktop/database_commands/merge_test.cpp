#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "../child_process.h"
#include "../maintenance_test_support.h"
#include "../stall_test_support.h"
#include "desktop/database/maintenance_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database_commands/merge.h"
#include "util/log_sink.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Source: neurons a, b, c imported from real files, with per-path rows from a recompute. Target:
// its own neuron b, from another file.
class Merge : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    source_ = temp_ / "source.db";
    target_ = temp_ / "target.db";
    use_database(source_);
    ASSERT_EQ(
        import_as({{"a", "neurom/simple.swc"}, {"b", "neurom/Neuron.swc"}, {"c", "neurom/point_soma.swc"}},
                  "source_swc")["importedCount"],
        3);
    ASSERT_TRUE(call("recompute_evolving_quadrics", {{"criterion", "length"}})["success"]);
    with_connection([&](sql::Connection& c) {
      for (const char* name : {"a", "b", "c"}) source_rows_[name] = rows_of(c, neuron_id(c, name));
      source_b_id_ = neuron_id(c, "b");
      return 0;
    });
    ASSERT_GT(source_rows_["b"].paths, 0);
    use_database(target_);
    ASSERT_EQ(import_as({{"b", "neurom/soma_three_pt_soma.swc"}}, "target_swc")["importedCount"], 1);
    with_connection([&](sql::Connection& c) {
      target_b_id_ = neuron_id(c, "b");
      target_b_rows_ = rows_of(c, target_b_id_);
      return 0;
    });
    ASSERT_TRUE(call("clear_database_changes") == nullptr);
  }

  json execute(const json& resolutions) {
    return call("merge_database_execute",
                {{"request", {{"sourcePath", source_.string()}, {"resolutions", resolutions}}}});
  }

  // Every structure of every neuron loads from its own rows: the files the rows came from are gone.
  void expect_all_structures_load() {
    fs::remove_all(temp_ / "source_swc");
    fs::remove_all(temp_ / "target_swc");
    json neurons = call("list_neurons_db")["neurons"];
    for (const json& neuron : neurons) {
      json structures = call("get_neuron_structures", {{"neuronId", neuron["id"]}});
      ASSERT_FALSE(structures.empty()) << neuron["name"];
      for (const json& s : structures) {
        json tree = call("load_structure_from_db", {{"structureId", s["id"]}});
        SCOPED_TRACE(neuron["name"].get<std::string>() + "/" + s["name"].get<std::string>());
        EXPECT_EQ(tree["vertices"].size(), s["numVertices"].get<std::size_t>());
        EXPECT_EQ(tree["edges"].size(), s["numEdges"].get<std::size_t>());
        std::set<std::string> ids;
        const std::string prefix = std::to_string(s["id"].get<std::int64_t>()) + "-";
        for (const json& v : tree["vertices"]) {
          ids.insert(v["id"].get<std::string>());
          EXPECT_TRUE(v["id"].get<std::string>().starts_with(prefix)) << v["id"];
        }
        for (const json& e : tree["edges"]) {
          EXPECT_TRUE(ids.contains(e["vertex1Id"].get<std::string>()));
          EXPECT_TRUE(ids.contains(e["vertex2Id"].get<std::string>()));
        }
      }
    }
  }

  fs::path source_, target_;
  std::map<std::string, NeuronRows> source_rows_;
  NeuronRows target_b_rows_{};
  std::int64_t source_b_id_ = 0, target_b_id_ = 0;
};

TEST_F(Merge, ScanReportsTheConflictAndLeavesTheSourceFileUntouched) {
  const std::string before = read_text(source_);
  json scan = call("merge_database_scan", {{"sourcePath", source_.string()}});
  EXPECT_EQ(scan,
            json::parse(R"({"conflicts":[{"neuronName":"b","sourceId":)" + std::to_string(source_b_id_) +
                        R"(,"targetId":)" + std::to_string(target_b_id_) + R"(}],"nonConflictingCount":2})"));
  EXPECT_EQ(read_text(source_), before);
  EXPECT_FALSE(has_unsaved_changes(db()));
}

struct ResolutionCase {
  const char* resolution;
  std::uint64_t imported, replaced, skipped;
  std::vector<std::string> names;  // the target's names after the merge
  bool b_is_source_copy;
};

class MergeResolution : public Merge, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(MergeResolution, CopiesWholeNeuronsThatLoadAfterwards) {
  const ResolutionCase& k = GetParam();
  json result = execute(json::array({{{"neuronName", "b"}, {"resolution", k.resolution}}}));
  EXPECT_EQ(result, (json{{"success", true},
                          {"importedCount", k.imported},
                          {"replacedCount", k.replaced},
                          {"skippedCount", k.skipped},
                          {"errors", json::array()}}));
  EXPECT_TRUE(has_unsaved_changes(db()));
  with_connection([&](sql::Connection& c) {
    std::set<std::string> names;
    auto st = c.prepare("SELECT name FROM neurons");
    while (*st->step()) names.insert(*st->get_text(0));
    EXPECT_EQ(names, std::set<std::string>(k.names.begin(), k.names.end()));
    // Every row of a copied neuron came along under new ids.
    EXPECT_EQ(rows_of(c, neuron_id(c, "a")), source_rows_["a"]);
    EXPECT_EQ(rows_of(c, neuron_id(c, "c")), source_rows_["c"]);
    if (k.b_is_source_copy) {
      EXPECT_NE(neuron_id(c, "b"), target_b_id_);
      EXPECT_EQ(rows_of(c, neuron_id(c, "b")), source_rows_["b"]);
      EXPECT_EQ(count(c, "SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id = " +
                             std::to_string(target_b_id_)),
                0);
    } else {
      EXPECT_EQ(neuron_id(c, "b"), target_b_id_);
      EXPECT_EQ(rows_of(c, target_b_id_), target_b_rows_);
    }
    if (std::string(k.resolution) == "keepBoth") {
      EXPECT_EQ(rows_of(c, neuron_id(c, "b_imported")), source_rows_["b"]);
    }
    // Copied rows agree with each other: no dangling parent or edge end.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    return 0;
  });
  expect_all_structures_load();
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, MergeResolution,
    ::testing::Values(ResolutionCase{"keepBoth", 3, 0, 0, {"a", "b", "b_imported", "c"}, false},
                      ResolutionCase{"replace", 2, 1, 0, {"a", "b", "c"}, true},
                      ResolutionCase{"keepExisting", 2, 0, 1, {"a", "b", "c"}, false}),
    [](const auto& info) { return std::string(info.param.resolution); });

// Every row stored under a neuron, with each structure named and each id given without its structure
// id: the same for a neuron and its copy.
std::vector<std::string> stored_content(sql::Connection& c, const std::string& neuron) {
  const std::string structures =
      " JOIN dendritic_structures s ON s.id = t.structure_id JOIN neurons n ON n.id = s.neuron_id WHERE "
      "n.name = '" +
      neuron + "'";
  const auto own = [](const std::string& column) {
    return "substr(" + column + ", instr(" + column + ", '-') + 1)";
  };
  const std::string matrix =
      "matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, "
      "eigenvalue_1, eigenvalue_2, eigenvalue_3";
  std::vector<std::string> all;
  for (const std::string& query : {
           "SELECT 'v', s.name, " + own("t.id") + ", x, y, z, radius, " + own("parent_id") +
               ", degree, is_branch_point, path_distance, swc_type FROM vertices t" + structures,
           "SELECT 'e', s.name, " + own("vertex1_id") + ", " + own("vertex2_id") + ", length FROM edges t" +
               structures,
           "SELECT 'q', s.name, entity_type, CASE WHEN entity_id = CAST(s.id AS TEXT) THEN '' ELSE " +
               own("entity_id") + " END, " + matrix +
               " FROM quadric_matrices q JOIN dendritic_structures s ON q.entity_id = CAST(s.id AS TEXT) OR "
               "q.entity_id LIKE s.id || '-%' JOIN neurons n ON n.id = s.neuron_id WHERE n.name = '" +
               neuron + "'",
           "SELECT 'p', s.name, time_step, quadric_mode, " + matrix + " FROM persistent_quadrics t" +
               structures,
           "SELECT 'pp', s.name, path_index, path_depth, parent_path_index, criterion, quadric_mode, "
           "time_step, " +
               matrix + ", source_compartment FROM path_persistent_quadrics t" + structures,
       }) {
    // Ordered by every column, so that rows tied on the leading ones come in one order.
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error());
    std::string order = "1";
    for (int i = 2; i <= st->column_count(); ++i) order += ", " + std::to_string(i);
    std::vector<std::string> rows = table_rows(c, "(" + query + ")", order);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// A merge writes about what it stores: each page of the copies once into the write-ahead log and once
// more into the file (which the log is folded into when the command ends), with the log's frame
// headers and the index pages on top: about twice the file, so the bound is three times. When each table's rows went in row by row under a savepoint of their own inside
// the neuron's transaction, SQLite copied the pages of every row into a temporary file again, and the
// merge wrote 20 to 50 times the target's size. The copies hold every row of their source neurons.
TEST_F(Merge, AMergeWritesAboutTwiceWhatTheTargetHolds) {
  use_database(temp_ / "large_source.db");
  ASSERT_EQ(import_as({{"n", "morphio/nrn_ordering.swc"}, {"b", "neurom/Neuron.swc"}},
                      "large_swc")["importedCount"],
            2);
  ASSERT_TRUE(call("recompute_evolving_quadrics", {{"criterion", "length"}})["success"]);
  std::map<std::string, std::vector<std::string>> source_content;
  with_connection([&](sql::Connection& c) {
    for (const char* name : {"n", "b"}) source_content[name] = stored_content(c, name);
    return 0;
  });
  ASSERT_GT(source_content["n"].size(), 1000u);
  use_database(target_);
  const json request = {{"sourcePath", (temp_ / "large_source.db").string()},
                        {"resolutions", json::array({{{"neuronName", "b"}, {"resolution", "replace"}}})}};
  const std::uint64_t before = bytes_handed_to_write();
  const json result = call("merge_database_execute", {{"request", request}});
  const double written = static_cast<double>(bytes_handed_to_write() - before);
  EXPECT_EQ(result["importedCount"], 1);
  EXPECT_EQ(result["replacedCount"], 1);
  const double stored = stored_bytes(target_);
  EXPECT_LT(written, 3 * stored) << written << " bytes written for a database of " << stored;
  with_connection([&](sql::Connection& c) {
    for (const char* name : {"n", "b"}) EXPECT_EQ(stored_content(c, name), source_content[name]) << name;
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    return 0;
  });
}

// A merge killed while it copies a neuron leaves a sound target in which every neuron is whole: each
// copy committed with all its rows or not at all, and a replaced namesake is gone only with its copy
// in place. The kill lands at a chosen edge row, somewhere inside one neuron's copy.
TEST_F(Merge, AMergeKilledWhileCopyingLeavesWholeNeuronsOnly) {
  const fs::path marker = temp_ / "stalled";
  std::set<std::size_t> copies_seen;
  for (const int stall_at : {5, 400, 1500}) {
    SCOPED_TRACE(stall_at);
    fs::remove(marker);
    const fs::path target = temp_ / ("killed" + std::to_string(stall_at) + ".db");
    use_database(target);
    ASSERT_EQ(import_as({{"b", "neurom/soma_three_pt_soma.swc"}}, "target_swc")["importedCount"], 1);
    const std::int64_t target_b_id = with_connection([&](sql::Connection& c) { return neuron_id(c, "b"); });
    use_database(target);  // the child opens a connection of its own
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      stall_child_at_row(db(), marker, stall_at, "AFTER INSERT ON edges");
      ::testing::internal::CaptureStdout();
      (void)execute(json::array({{{"neuronName", "b"}, {"resolution", "replace"}}}));
      ::_exit(5);
    }
    ASSERT_TRUE(kill_when_stalled(child, marker)) << "the child never reached the edge row";

    use_database(target);
    with_connection([&](sql::Connection& c) {
      EXPECT_EQ(text(c, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(count(c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
      std::size_t copies = 0;
      for (const char* name : {"a", "c"}) {
        if (count(c, std::string("SELECT COUNT(*) FROM neurons WHERE name = '") + name + "'") == 0) continue;
        EXPECT_EQ(rows_of(c, neuron_id(c, name)), source_rows_[name]) << name;
        ++copies;
      }
      const std::int64_t b = neuron_id(c, "b");
      if (b == target_b_id) {
        EXPECT_EQ(rows_of(c, b), target_b_rows_);
      } else {
        EXPECT_EQ(rows_of(c, b), source_rows_["b"]);
        EXPECT_EQ(count(c, "SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id = " +
                               std::to_string(target_b_id)),
                  0);
        ++copies;
      }
      EXPECT_LT(copies, 3u) << "the kill came after the last copy";
      copies_seen.insert(copies);
      return 0;
    });
  }
  // The kills landed in different neurons' copies, after some copies had committed.
  EXPECT_GT(copies_seen.size(), 1u);
}

TEST_F(Merge, MissingResolutionIsAnErrorButTheOthersAreCopied) {
  json result = execute(json::array());
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["importedCount"], 2);
  EXPECT_EQ(result["errors"], json::array({"No resolution for conflict: b"}));
  EXPECT_TRUE(has_unsaved_changes(db()));
}

// "keepBoth" keeps the copy under a name that is free: the suffix first, then the suffix and a number.
// A name is taken by any neuron of the target, an inactive one too (the unique rule covers it), and by
// the source's own neurons, which the merge copies under their names.
TEST_F(Merge, RepeatedKeepBothMergesTakeTheNextFreeName) {
  const json keep_both_b = json::array({{{"neuronName", "b"}, {"resolution", "keepBoth"}},
                                        {{"neuronName", "a"}, {"resolution", "keepExisting"}},
                                        {{"neuronName", "c"}, {"resolution", "keepExisting"}}});
  EXPECT_EQ(execute(keep_both_b)["importedCount"], 3);
  ASSERT_TRUE(call("clear_database_changes") == nullptr);

  // The same file again: the first copy holds b_imported.
  json result = execute(keep_both_b);
  EXPECT_EQ(result, (json{{"success", true},
                          {"importedCount", 1},
                          {"replacedCount", 0},
                          {"skippedCount", 2},
                          {"errors", json::array()}}));
  EXPECT_TRUE(has_unsaved_changes(db()));
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(rows_of(c, neuron_id(c, "b_imported_2")), source_rows_["b"]);
    // An inactive neuron holds the next number; the source's c is renamed to the one after it.
    EXPECT_TRUE(c.execute_batch("UPDATE neurons SET name = 'b_imported_3', is_active = 0 WHERE name = 'a'"));
    return 0;
  });
  {
    auto c = sql::Connection::open(source_.string());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("UPDATE neurons SET name = 'b_imported_4' WHERE name = 'c'"));
  }
  result = execute(keep_both_b);
  EXPECT_EQ(result["success"], true) << result;
  EXPECT_EQ(result["importedCount"], 3);  // a (no longer in the target), b_imported_4 and b's copy
  with_connection([&](sql::Connection& c) {
    std::set<std::string> names;
    auto st = c.prepare("SELECT name FROM neurons");
    while (*st->step()) names.insert(*st->get_text(0));
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "b_imported", "b_imported_2", "b_imported_3",
                                            "b_imported_4", "b_imported_5", "c"}));
    EXPECT_EQ(rows_of(c, neuron_id(c, "b_imported_5")), source_rows_["b"]);
    EXPECT_EQ(rows_of(c, neuron_id(c, "b_imported_4")), source_rows_["c"]);
    return 0;
  });
  expect_all_structures_load();
}

// The answer has no place for names, so the log says under which name each copy was kept. The logger
// is process-wide and installed once: the merges run in a child process with a logger of its own.
constexpr const char* kMergeLogVariable = "SELVANE_MERGE_LOG_FILE";

TEST_F(Merge, KeepBothLogChild) {
  const char* log_file = std::getenv(kMergeLogVariable);
  if (log_file == nullptr) GTEST_SKIP() << "runs only as the child of KeepBothLogsTheNameUsed";
  const int fd = ::open(log_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto writer = std::make_shared<log::LineWriter>(log::LineWriter::fd_sink(fd));
  ASSERT_TRUE(log::install(
      std::make_shared<log::Logger>(*log::Filter::parse("selvane::database=info"), writer, nullptr, false)));
  for (int k = 0; k < 2; ++k) execute(json::array({{{"neuronName", "b"}, {"resolution", "keepBoth"}}}));
  writer->flush();
}

TEST_F(Merge, KeepBothLogsTheNameUsed) {
  const fs::path log_file = temp_ / "merge.log";
  ::setenv(kMergeLogVariable, log_file.c_str(), 1);
  const pid_t child = start_this_program("Merge.KeepBothLogChild", /*quiet_errors=*/false);
  ::unsetenv(kMergeLogVariable);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string text = read_text(log_file);
  const std::string prefix =
      " INFO selvane::database: [merge_database_execute] b kept beside the existing one as ";
  EXPECT_NE(text.find(prefix + "b_imported\n"), std::string::npos) << text;
  EXPECT_NE(text.find(prefix + "b_imported_2\n"), std::string::npos) << text;
}

// Rows whose coordinates a file could not hold are not copied: the neuron's copy is rolled back and
// the errors say why; the other neurons are copied.
TEST_F(Merge, ANeuronWithCoordinatesAFileCannotHoldIsNotCopied) {
  std::int64_t structure = 0;
  {
    auto c = sql::Connection::open(source_.string());
    ASSERT_TRUE(c);
    structure = count(*c,
                      "SELECT MIN(id) FROM dendritic_structures WHERE neuron_id = (SELECT id FROM neurons "
                      "WHERE name = 'a')");
    ASSERT_TRUE(c->execute_batch(fmt::format(
        "UPDATE vertices SET x = 1e999 WHERE id = (SELECT MIN(id) FROM vertices WHERE structure_id = {})",
        structure)));
  }
  json result = execute(json::array({{{"neuronName", "b"}, {"resolution", "keepExisting"}}}));
  EXPECT_EQ(result["importedCount"], 1);
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with(
      fmt::format("Failed to import a: stored vertex {}-", structure)))
      << result["errors"][0];
  EXPECT_TRUE(result["errors"][0].get<std::string>().ends_with(
      fmt::format(" of structure {}: x is not a finite number", structure)))
      << result["errors"][0];
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM neurons WHERE name = 'a'"), 0);
    return 0;
  });
}

TEST_F(Merge, AReplaceWhoseCopyFailsKeepsTheTargetNeuron) {
  // A source edge whose ends were never stored (written with foreign keys off) cannot be copied.
  {
    auto c = sql::Connection::open(source_.string());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("PRAGMA foreign_keys = OFF;"));
    std::int64_t structure = count(
        *c, "SELECT MIN(id) FROM dendritic_structures WHERE neuron_id = " + std::to_string(source_b_id_));
    ASSERT_TRUE(c->execute_batch("INSERT INTO edges (structure_id, vertex1_id, vertex2_id) VALUES (" +
                                 std::to_string(structure) + ", 'nowhere-1', 'nowhere-2');"));
  }
  json result = execute(json::array({{{"neuronName", "b"}, {"resolution", "replace"}}}));
  EXPECT_EQ(result["replacedCount"], 0);
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with("Failed to import b: "))
      << result["errors"][0];
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(neuron_id(c, "b"), target_b_id_);
    EXPECT_EQ(rows_of(c, target_b_id_), target_b_rows_);
    return 0;
  });
}

TEST_F(Merge, RefusalsBeforeAnythingIsWritten) {
  const std::string before = read_text(target_);
  // A resolution spelled with a capital letter is an invalid argument.
  EXPECT_EQ(
      call_error("merge_database_execute",
                 {{"request",
                   {{"sourcePath", source_.string()},
                    {"resolutions", json::array({{{"neuronName", "b"}, {"resolution", "KeepBoth"}}})}}}}),
      "invalid args `request` for command `merge_database_execute`: unknown variant `KeepBoth`, expected one "
      "of `keepExisting`, `replace`, `keepBoth`");
  EXPECT_EQ(call_error("merge_database_execute", {{"request", {{"resolutions", json::array()}}}}),
            "invalid args `request` for command `merge_database_execute`: missing field `sourcePath`");
  // Merging the open database into itself, also under another spelling of its path.
  const std::string self = (temp_ / "." / "target.db").string();
  EXPECT_EQ(call_error("merge_database_execute",
                       {{"request", {{"sourcePath", self}, {"resolutions", json::array()}}}}),
            "Cannot merge a database into itself");
  EXPECT_EQ(call_error("merge_database_scan", {{"sourcePath", self}}), "Cannot merge a database into itself");
  // A source that does not exist is not created.
  const fs::path missing = temp_ / "missing.db";
  EXPECT_TRUE(call_error("merge_database_scan", {{"sourcePath", missing.string()}})
                  .starts_with("Failed to open source database: "));
  EXPECT_FALSE(fs::exists(missing));
  // A file that is no database.
  write_text(temp_ / "notes.db", "just some text that is long enough to be a page header or not at all");
  EXPECT_TRUE(call_error("merge_database_scan", {{"sourcePath", (temp_ / "notes.db").string()}})
                  .starts_with("Failed to open source database: "));
  // Nor anything that is not a regular file: it is refused as such, not as missing.
  fs::create_directories(temp_ / "folder.db");
  ASSERT_EQ(::mkfifo((temp_ / "fifo.db").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", temp_ / "null.db");
  std::vector<fs::path> special{temp_ / "folder.db", temp_ / "fifo.db", temp_ / "null.db"};
  const auto no_device = make_character_device(temp_ / "device.db");
  if (!no_device) special.push_back(temp_ / "device.db");
  for (const fs::path& path : special) {
    EXPECT_EQ(call_error("merge_database_scan", {{"sourcePath", path.string()}}),
              "Failed to open source database: " + path.string() + " is not a regular file");
    EXPECT_EQ(call_error("merge_database_execute",
                         {{"request", {{"sourcePath", path.string()}, {"resolutions", json::array()}}}}),
              "Failed to open source database: " + path.string() + " is not a regular file");
  }
  EXPECT_FALSE(has_unsaved_changes(db()));
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM neurons"), 1);
    return 0;
  });
  if (no_device) GTEST_SKIP() << *no_device;
}

TEST_F(Merge, AnOldSourceIsReadWithoutMigratingIt) {
  // A source written before quadric modes and source compartments were stored, and without the
  // tables this program added later.
  const fs::path old = temp_ / "old.db";
  {
    auto c = sql::Connection::open(old.string());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(R"(
      CREATE TABLE neurons (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, species TEXT,
        brain_region TEXT, source_file TEXT, date_imported TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        metadata TEXT, is_active INTEGER NOT NULL DEFAULT 1);
      CREATE TABLE dendritic_structures (id INTEGER PRIMARY KEY AUTOINCREMENT, neuron_id INTEGER NOT NULL,
        name TEXT NOT NULL, structure_type TEXT, root_vertex_id TEXT, num_vertices INTEGER DEFAULT 0,
        num_edges INTEGER DEFAULT 0, total_length REAL DEFAULT 0.0, max_branch_order INTEGER DEFAULT 0,
        date_created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, is_visible INTEGER NOT NULL DEFAULT 1,
        color TEXT DEFAULT '#4682b4');
      CREATE TABLE vertices (id TEXT PRIMARY KEY, structure_id INTEGER NOT NULL, x REAL NOT NULL, y REAL NOT NULL,
        z REAL NOT NULL, radius REAL, parent_id TEXT, degree INTEGER, is_branch_point INTEGER, path_distance REAL,
        swc_type INTEGER);
      CREATE TABLE edges (id INTEGER PRIMARY KEY AUTOINCREMENT, structure_id INTEGER NOT NULL,
        vertex1_id TEXT NOT NULL, vertex2_id TEXT NOT NULL, length REAL);
      CREATE TABLE quadric_matrices (id INTEGER PRIMARY KEY AUTOINCREMENT, entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL, matrix_00 REAL, matrix_01 REAL, matrix_02 REAL, matrix_10 REAL, matrix_11 REAL,
        matrix_12 REAL, matrix_20 REAL, matrix_21 REAL, matrix_22 REAL, eigenvalue_1 REAL, eigenvalue_2 REAL,
        eigenvalue_3 REAL);
      CREATE TABLE persistent_quadrics (id INTEGER PRIMARY KEY AUTOINCREMENT, structure_id INTEGER NOT NULL,
        time_step REAL NOT NULL, matrix_00 REAL, matrix_01 REAL, matrix_02 REAL, matrix_10 REAL, matrix_11 REAL,
        matrix_12 REAL, matrix_20 REAL, matrix_21 REAL, matrix_22 REAL, eigenvalue_1 REAL, eigenvalue_2 REAL,
        eigenvalue_3 REAL);
      CREATE TABLE path_persistent_quadrics (id INTEGER PRIMARY KEY AUTOINCREMENT, structure_id INTEGER NOT NULL,
        path_index INTEGER NOT NULL, path_depth INTEGER NOT NULL, parent_path_index INTEGER,
        criterion TEXT NOT NULL, time_step REAL NOT NULL, matrix_00 REAL, matrix_01 REAL, matrix_02 REAL,
        matrix_10 REAL, matrix_11 REAL, matrix_12 REAL, matrix_20 REAL, matrix_21 REAL, matrix_22 REAL,
        eigenvalue_1 REAL, eigenvalue_2 REAL, eigenvalue_3 REAL);
      INSERT INTO neurons (name, source_file) VALUES ('old_cell', '/nowhere/old_cell.swc');
      INSERT INTO dendritic_structures (neuron_id, name, structure_type, num_vertices, num_edges)
        VALUES (1, 'full', 'full', 2, 1);
      INSERT INTO vertices (id, structure_id, x, y, z) VALUES ('1-1', 1, 0, 0, 0);
      INSERT INTO vertices (id, structure_id, x, y, z, parent_id) VALUES ('1-2', 1, 3, 4, 0, '1-1');
      INSERT INTO edges (structure_id, vertex1_id, vertex2_id, length) VALUES (1, '1-1', '1-2', 5);
      INSERT INTO persistent_quadrics (structure_id, time_step, matrix_00, matrix_01, matrix_02, matrix_10,
        matrix_11, matrix_12, matrix_20, matrix_21, matrix_22) VALUES (1, 5, 1, 0, 0, 0, 1, 0, 0, 0, 1);
      INSERT INTO path_persistent_quadrics (structure_id, path_index, path_depth, criterion, time_step, matrix_00,
        matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22)
        VALUES (1, 0, 0, 'length', 5, 1, 0, 0, 0, 1, 0, 0, 0, 1);
    )"));
  }
  const std::string before = read_text(old);
  EXPECT_EQ(call("merge_database_scan", {{"sourcePath", old.string()}})["nonConflictingCount"], 1);
  json result = call("merge_database_execute",
                     {{"request", {{"sourcePath", old.string()}, {"resolutions", json::array()}}}});
  EXPECT_EQ(result["importedCount"], 1) << result;
  EXPECT_EQ(read_text(old), before);
  with_connection([&](sql::Connection& c) {
    const std::int64_t id = neuron_id(c, "old_cell");
    EXPECT_EQ(rows_of(c, id), (NeuronRows{1, 2, 1, 0, 1, 1}));
    EXPECT_EQ(text(c,
                   "SELECT quadric_mode FROM persistent_quadrics WHERE structure_id IN (SELECT id FROM "
                   "dendritic_structures WHERE neuron_id = " +
                       std::to_string(id) + ")"),
              "complement");
    return 0;
  });
}

TEST_F(Merge, AnEmptySourceHasNothingToMerge) {
  const fs::path empty = temp_ / "empty.db";
  ASSERT_TRUE(init_database(empty.string()));
  EXPECT_EQ(call("merge_database_scan", {{"sourcePath", empty.string()}}),
            json::parse(R"({"conflicts":[],"nonConflictingCount":0})"));
  EXPECT_EQ(
      call("merge_database_execute",
           {{"request", {{"sourcePath", empty.string()}, {"resolutions", json::array()}}}}),
      json::parse(R"({"success":true,"importedCount":0,"replacedCount":0,"skippedCount":0,"errors":[]})"));
  EXPECT_FALSE(has_unsaved_changes(db()));
}

}  // namespace
}  // namespace selvane::desktop::testing
