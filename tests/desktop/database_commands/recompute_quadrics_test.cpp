#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/ranges.h>

#include "../maintenance_test_support.h"
#include "../stall_test_support.h"
#include "desktop/database_commands/recompute_quadrics.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Every row of a query as JSON values, read by each value's own storage class (reals exactly).
json rows(sql::Connection& c, const std::string& query) {
  auto st = c.prepare(query);
  if (!st) throw std::runtime_error(st.error());
  json out = json::array();
  while (*st->step()) {
    json row = json::array();
    for (int i = 0; i < st->column_count(); ++i) {
      switch (st->column_type(i)) {
        case sql::ColumnType::Integer:
          row.push_back(*st->get_int64(i));
          break;
        case sql::ColumnType::Real:
          row.push_back(*st->get_double(i));
          break;
        case sql::ColumnType::Text:
          row.push_back(*st->get_text(i));
          break;
        default:
          row.push_back(nullptr);
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

constexpr const char* kStructureRows =
    "SELECT structure_id, time_step, quadric_mode, matrix_00, matrix_01, matrix_02, matrix_10, matrix_11, "
    "matrix_12, "
    "matrix_20, matrix_21, matrix_22, eigenvalue_1, eigenvalue_2, eigenvalue_3 FROM persistent_quadrics "
    "ORDER BY structure_id, quadric_mode, time_step";
constexpr const char* kPathRows =
    "SELECT structure_id, path_index, path_depth, parent_path_index, criterion, quadric_mode, time_step, "
    "matrix_00, "
    "matrix_01, matrix_02, matrix_10, matrix_11, matrix_12, matrix_20, matrix_21, matrix_22, eigenvalue_1, "
    "eigenvalue_2, eigenvalue_3, source_compartment FROM path_persistent_quadrics "
    "ORDER BY structure_id, criterion, path_index, time_step";

// A sink that can cancel the run when it sees its first event.
class CancellingSink : public RecordingSink {
 public:
  explicit CancellingSink(CancellationState* cancel_on_first) : cancel_(cancel_on_first) {}
  void emit(const std::string& event, const std::string& payload) override {
    RecordingSink::emit(event, payload);
    if (cancel_ != nullptr) cancel_->request();
  }

 private:
  CancellationState* cancel_;
};

class Recompute : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    use_database(temp_ / "r.db");
  }
  void import_two() {
    ASSERT_EQ(import_as({{"a", "neurom/simple.swc"}, {"b", "neurom/Neuron.swc"}})["importedCount"], 2);
  }
  // Runs the command with a recording sink; answers the result, the events and the trace.
  struct Run {
    json result;
    std::vector<std::pair<std::string, json>> events;
    std::string trace;
  };
  Run run(json args, bool cancel_on_first_event = false) {
    auto sink = std::make_shared<CancellingSink>(cancel_on_first_event ? &state_->cancellation : nullptr);
    ::testing::internal::CaptureStdout();
    desktop::Reply reply = invoke("recompute_evolving_quadrics", std::move(args), sink);
    Run out;
    out.trace = ::testing::internal::GetCapturedStdout();
    if (!reply.ok) throw std::runtime_error(reply.body);
    out.result = json::parse(reply.body);
    out.events = sink->events;
    return out;
  }
  json table(const char* query) {
    return with_connection([&](sql::Connection& c) { return rows(c, query); });
  }
  std::int64_t scalar(const std::string& query) {
    return with_connection([&](sql::Connection& c) { return count(c, query); });
  }
};

TEST_F(Recompute, AnEmptyDatabaseAnswersZerosAndLeavesTheUnsavedMark) {
  Run r = run(json::object());
  EXPECT_EQ(r.result,
            json::parse(R"({"success":true,"structuresProcessed":0,"structuresWithData":0,"error":null,)"
                        R"("neuronsFound":0,"totalStructures":0,"skippedExisting":0})"));
  EXPECT_EQ(r.trace,
            "[recompute_pq] Found 0 neurons in database\n"
            "[recompute_pq] Done: neurons=0, total_structures=0, skipped_existing=0, structures_processed=0, "
            "structures_with_data=0, cancelled=false\n");
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(has_unsaved_changes(db()));
}

TEST_F(Recompute, ProgressRisesToTheTotalAndASecondRunWritesTheSameRows) {
  import_two();
  ASSERT_TRUE(clear_unsaved_changes(db()));
  const std::int64_t structures = scalar("SELECT COUNT(*) FROM dendritic_structures");
  const std::int64_t complement_rows = scalar("SELECT COUNT(*) FROM persistent_quadrics");
  Run first = run({{"criterion", "length"}});
  EXPECT_EQ(first.result["success"], true);
  // Rows were written, but only derived ones: nothing for the user to save.
  EXPECT_FALSE(has_unsaved_changes(db()));
  EXPECT_EQ(first.result["neuronsFound"], 2);
  EXPECT_EQ(first.result["structuresProcessed"], structures);
  EXPECT_EQ(first.result["totalStructures"], structures);
  EXPECT_EQ(first.result["skippedExisting"], 0);

  // "current" rises one structure at a time to the total; path phases repeat the current count.
  std::uint64_t last = 0;
  for (const auto& [event, payload] : first.events) {
    EXPECT_EQ(event, "pq-progress");
    EXPECT_EQ(payload["total"], structures);
    const std::uint64_t current = payload["current"];
    if (payload["phase"] == "decomposing paths") {
      EXPECT_EQ(current, last);
    } else {
      EXPECT_EQ(payload["phase"], "computing");
      EXPECT_EQ(current, last + 1);
    }
    last = current;
  }
  EXPECT_EQ(last, static_cast<std::uint64_t>(structures));

  // The imports' complement rows stay; direction rows come beside them.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM persistent_quadrics WHERE quadric_mode = 'complement'"),
            complement_rows);
  EXPECT_EQ(
      scalar("SELECT COUNT(DISTINCT structure_id) FROM persistent_quadrics WHERE quadric_mode = 'direction'"),
      first.result["structuresWithData"].get<std::int64_t>());
  const json structure_rows = table(kStructureRows);
  const json path_rows = table(kPathRows);
  ASSERT_FALSE(path_rows.empty());

  // A forced run rebuilds everything and writes the very same rows.
  Run forced = run({{"criterion", "length"}, {"force", true}, {"quadricMode", "complement"}});
  EXPECT_EQ(forced.result["skippedExisting"], 0);
  EXPECT_EQ(forced.result["structuresWithData"], first.result["structuresWithData"]);
  EXPECT_EQ(table(kStructureRows), structure_rows);
  EXPECT_EQ(table(kPathRows), path_rows);

  // A run without force skips every structure that has rows and changes nothing.
  Run again = run({{"criterion", "length"}});
  EXPECT_EQ(again.result["skippedExisting"], first.result["structuresWithData"]);
  EXPECT_EQ(table(kStructureRows), structure_rows);
  EXPECT_EQ(table(kPathRows), path_rows);
  EXPECT_NE(again.trace.find("already has PQ data, skipping"), std::string::npos);
}

// The missing-data check and a plain run agree on what is stored: right after an import the check
// names the structures the run then fills in, and once it says nothing is missing a run writes nothing.
TEST_F(Recompute, TheMissingDataCheckNamesWhatAPlainRunComputes) {
  import_two();
  auto check = [&] {
    desktop::Reply reply = invoke("check_evolving_quadrics", json::object(), nullptr);
    if (!reply.ok) throw std::runtime_error(reply.body);
    return json::parse(reply.body);
  };
  const json before = check();
  EXPECT_EQ(before["hasMissingData"], true);
  EXPECT_EQ(before["missingCount"], scalar("SELECT COUNT(*) FROM dendritic_structures WHERE num_edges > 0"));
  Run first = run(json::object());
  EXPECT_EQ(first.result["structuresWithData"], before["missingCount"]);

  EXPECT_EQ(check(), json::parse(R"({"hasMissingData":false,"missingCount":0})"));
  const json structure_rows = table(kStructureRows);
  Run again = run(json::object());
  EXPECT_EQ(again.result["structuresWithData"], 0);
  EXPECT_EQ(again.result["skippedExisting"], before["missingCount"]);
  EXPECT_EQ(table(kStructureRows), structure_rows);
}

TEST_F(Recompute, CompartmentPathsAreStoredUnderTheFullStructureWithContinuingIndices) {
  import_two();
  run({{"criterion", "length"}});
  with_connection([&](sql::Connection& c) {
    const std::int64_t b = neuron_id(c, "b");
    const std::int64_t full = count(c,
                                    "SELECT id FROM dendritic_structures WHERE structure_type = 'full' AND "
                                    "neuron_id = " +
                                        std::to_string(b));
    // Only the full structure carries b's path rows, none of them its own.
    EXPECT_EQ(count(c,
                    "SELECT COUNT(DISTINCT structure_id) FROM path_persistent_quadrics WHERE structure_id IN "
                    "(SELECT id FROM dendritic_structures WHERE neuron_id = " +
                        std::to_string(b) + ")"),
              1);
    json per_compartment =
        rows(c,
             "SELECT source_compartment, MIN(path_index), MAX(path_index), COUNT(DISTINCT path_index) FROM "
             "path_persistent_quadrics WHERE structure_id = " +
                 std::to_string(full) + " GROUP BY source_compartment ORDER BY MIN(path_index)");
    std::set<std::string> compartments;
    std::int64_t next = 0;
    for (const json& row : per_compartment) {
      compartments.insert(row[0].get<std::string>());
      EXPECT_EQ(row[1], next) << row;  // each compartment continues where the previous ended
      EXPECT_EQ(row[3].get<std::int64_t>(), row[2].get<std::int64_t>() - row[1].get<std::int64_t>() + 1);
      next = row[2].get<std::int64_t>() + 1;
    }
    EXPECT_EQ(compartments, (std::set<std::string>{"soma", "axon", "basal_dendrite", "apical_dendrite"}));
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM path_persistent_quadrics WHERE source_compartment = 'full'"), 0);
    return 0;
  });
}

// A run killed while it stores a compartment's paths leaves that compartment's series absent, never
// a part of it; the next run without force then stores it whole, exactly as a forced run would.
TEST_F(Recompute, ARunKilledWhileStoringPathsIsCompletedByTheNextRun) {
  import_two();
  const fs::path path = temp_ / "r.db";
  const fs::path marker = temp_ / "stalled";
  use_database(path);  // the child opens a connection of its own
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Stops for good at the fourth path row of the run, inside a compartment's storing.
    stall_child_at_row(db(), marker, 1, "AFTER INSERT ON path_persistent_quadrics WHEN NEW.path_index = 3");
    ::testing::internal::CaptureStdout();
    (void)call_command(*state_, "recompute_evolving_quadrics", {{"criterion", "length"}});
    ::_exit(5);
  }
  ASSERT_TRUE(kill_when_stalled(child, marker)) << "the child never reached the path rows";

  use_database(path);
  EXPECT_EQ(with_connection([&](sql::Connection& c) { return text(c, "PRAGMA integrity_check"); }), "ok");
  run({{"criterion", "length"}});
  const json completed = table(kPathRows);
  run({{"criterion", "length"}, {"force", true}});
  EXPECT_EQ(completed, table(kPathRows));
  EXPECT_GT(completed.size(), 0u);
}

// A structure whose rows cannot be read (here the vertex or edge table renamed by another connection)
// fails the run with its id, forced or not, and every stored series stays: nothing is removed that the
// run did not replace. Before, the forced run deleted first, read nothing, and answered success.
TEST_F(Recompute, AStructureThatCannotBeReadFailsTheRunAndKeepsItsRows) {
  import_two();
  run({{"criterion", "length"}});
  const json structure_rows = table(kStructureRows);
  const json path_rows = table(kPathRows);
  ASSERT_GT(path_rows.size(), 0u);
  struct Case {
    const char* table;
    json args;
  };
  const std::vector<Case> cases{
      {"vertices", {{"force", true}, {"criterion", "length"}}},
      {"vertices", {{"force", true}}},
      {"edges", {{"force", true}, {"criterion", "length"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.table) + " " + k.args.dump());
    auto other = sql::Connection::open((temp_ / "r.db").string());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->execute_batch(fmt::format("ALTER TABLE {0} RENAME TO {0}_away;", k.table)));
    ::testing::internal::CaptureStdout();
    desktop::Reply reply = invoke("recompute_evolving_quadrics", k.args, nullptr);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(other->execute_batch(fmt::format("ALTER TABLE {0}_away RENAME TO {0};", k.table)));
    EXPECT_FALSE(reply.ok) << reply.body;
    EXPECT_TRUE(reply.body.starts_with(fmt::format("Failed to get {} of structure ", k.table))) << reply.body;
    EXPECT_TRUE(reply.body.ends_with(fmt::format(": no such table: {}", k.table))) << reply.body;
    EXPECT_EQ(table(kStructureRows), structure_rows);
    EXPECT_EQ(table(kPathRows), path_rows);
  }
  // Readable again, the forced run replaces the rows with the same ones.
  EXPECT_EQ(run({{"force", true}, {"criterion", "length"}}).result["success"], true);
  EXPECT_EQ(table(kStructureRows), structure_rows);
  EXPECT_EQ(table(kPathRows), path_rows);
}

// A path whose rows cannot be stored goes without any of them (here each target's path 1, refused at
// its second row), with a warning; the run goes on and stores the other paths as before.
TEST_F(Recompute, APathThatFailsToSaveIsLeftOutWholeAndTheOthersAreStored) {
  import_two();
  run({{"criterion", "length"}});
  json expected = json::array();
  for (const json& row : table(kPathRows)) {
    if (row[1] != 1) expected.push_back(row);
  }
  ASSERT_LT(expected.size(), table(kPathRows).size());
  with_connection([&](sql::Connection& c) {
    return c.execute_batch(
        "CREATE TEMP TRIGGER refuse_path BEFORE INSERT ON path_persistent_quadrics WHEN NEW.path_index = 1 "
        "AND EXISTS (SELECT 1 FROM path_persistent_quadrics WHERE structure_id = NEW.structure_id AND "
        "criterion = NEW.criterion AND path_index = 1) BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  });
  Run r = run({{"criterion", "length"}, {"force", true}});
  EXPECT_EQ(r.result["success"], true);
  EXPECT_NE(r.trace.find("WARNING: failed to save path PQ for path 1: no room\n"), std::string::npos)
      << r.trace;
  EXPECT_EQ(table(kPathRows), expected);
}

// A forced run replaces every series and writes less than the database holds: the new rows into the
// write-ahead log, and once more into the file. When each series was written in a savepoint of its
// own inside the structure's transaction, SQLite journalled the pages of every row again into a
// temporary file, and the run wrote 12 to 19 times the database's size here.
TEST_F(Recompute, AForcedRunWritesLessThanTheDatabaseHolds) {
  ASSERT_EQ(import_as({{"n", "morphio/nrn_ordering.swc"}, {"b", "neurom/Neuron.swc"}})["importedCount"], 2);
  run({{"criterion", "length"}});
  const json structure_rows = table(kStructureRows);
  const json path_rows = table(kPathRows);
  const fs::path file = temp_ / "r.db";
  for (const json& args : {json{{"force", true}}, json{{"force", true}, {"criterion", "length"}}}) {
    SCOPED_TRACE(args.dump());
    const std::uint64_t before = bytes_handed_to_write();
    run(args);
    const double written = static_cast<double>(bytes_handed_to_write() - before);
    const double stored = stored_bytes(file);
    EXPECT_LT(written, stored) << written << " bytes written for a database of " << stored;
    EXPECT_EQ(table(kStructureRows), structure_rows);
    EXPECT_EQ(table(kPathRows), path_rows);
  }
}

// The command-line tool answers on standard output alone: a script reads the answer there, while the
// run's trace lines go to standard error.
TEST_F(Recompute, TheInvokeToolPrintsTheAnswerAloneAndTheTraceOnStandardError) {
  const fs::path tool = fs::path(SELVANE_BINARY_DIR) / "src" / "selvane-invoke";
  if (!fs::exists(tool)) GTEST_SKIP() << "selvane-invoke not built";
  // The tool opens the default database of the test's data folder (XDG_DATA_HOME).
  use_database(default_database_path());
  import_two();
  const fs::path out = temp_ / "out.txt", err = temp_ / "err.txt";
  const std::string line = tool.string() + " recompute_evolving_quadrics '{\"criterion\":\"length\"}' >" +
                           out.string() + " 2>" + err.string();
  ASSERT_EQ(std::system(line.c_str()), 0) << read_text(err);
  const std::string answer = read_text(out);
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(answer, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << answer;
  EXPECT_EQ(answer, parsed.dump() + "\n");
  EXPECT_EQ(parsed["success"], true);
  EXPECT_EQ(parsed["neuronsFound"], 2);
  const std::string trace = read_text(err);
  EXPECT_TRUE(trace.starts_with("[recompute_pq] Found 2 neurons in database\n")) << trace;
  EXPECT_NE(trace.find("\n[recompute_pq] Done: neurons=2, "), std::string::npos) << trace;
}

TEST_F(Recompute, ANewCriterionReachesEveryCompartment) {
  import_two();
  run({{"criterion", "length"}});
  const std::int64_t with_length = scalar(
      "SELECT COUNT(*) FROM (SELECT DISTINCT structure_id, source_compartment FROM path_persistent_quadrics "
      "WHERE "
      "criterion = 'length')");
  ASSERT_EQ(with_length, 6);  // a: axon, basal; b: soma, axon, basal, apical

  run({{"criterion", "radius"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT DISTINCT structure_id, source_compartment FROM "
                   "path_persistent_quadrics WHERE criterion = 'radius')"),
            with_length);
  const json radius_rows = table(kPathRows);

  // One compartment's rows lost: the neuron's paths are redone together, indices as before.
  with_connection([&](sql::Connection& c) {
    return c.execute_batch(
        "DELETE FROM path_persistent_quadrics WHERE criterion = 'radius' AND "
        "source_compartment = 'axon';");
  });
  Run repaired = run({{"criterion", "radius"}});
  EXPECT_EQ(table(kPathRows), radius_rows);
  EXPECT_GT(repaired.result["skippedExisting"].get<int>(), 0);  // a's structures and b's full stay skipped
}

TEST_F(Recompute, CombinedCriterionTextAndAWholeTreeOfItsOwn) {
  import_two();
  with_connection([&](sql::Connection& c) {
    return c.execute_batch("DELETE FROM dendritic_structures WHERE structure_type <> 'full';");
  });
  run({{"criterion", "combined"}, {"wLength", 1}});
  json criteria = table("SELECT DISTINCT criterion, source_compartment FROM path_persistent_quadrics");
  EXPECT_EQ(criteria, json::parse(R"([["combined_1.00_0.25_0.25_0.25","full"]])"));
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT structure_id) FROM path_persistent_quadrics"), 2);
  EXPECT_EQ(criterion_text(std::nullopt, 0, 0, 0, 0), "");
  EXPECT_EQ(criterion_text("combined", 0.25, 0.25, 0.25, 0.25), "combined_0.25_0.25_0.25_0.25");
  EXPECT_EQ(criterion_text("wiggly", 1, 1, 1, 1), "wiggly");
}

TEST_F(Recompute, StructuresWithoutVertexRowsAreReimportedFromTheirSourceFile) {
  import_two();
  std::int64_t axon = 0, vertices = 0;
  with_connection([&](sql::Connection& c) {
    const std::string a = std::to_string(neuron_id(c, "a"));
    axon = count(c, "SELECT id FROM dendritic_structures WHERE structure_type = 'axon' AND neuron_id = " + a);
    vertices = count(c, "SELECT COUNT(*) FROM vertices WHERE structure_id = " + std::to_string(axon));
    return c.execute_batch("DELETE FROM edges WHERE structure_id = " + std::to_string(axon) +
                           ";DELETE FROM vertices WHERE structure_id = " + std::to_string(axon) + ";");
  });
  ASSERT_GT(vertices, 0);
  Run r = run(json::object());
  EXPECT_NE(r.trace.find("re-importing " + std::to_string(vertices) + " vertices for axon structure"),
            std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vertices WHERE structure_id = " + std::to_string(axon)), vertices);
  EXPECT_GT(
      scalar("SELECT COUNT(*) FROM persistent_quadrics WHERE quadric_mode = 'direction' AND structure_id = " +
             std::to_string(axon)),
      0);
}

// Rows written again are written as an import writes them: a whole tree's rows with their samples'
// SWC types, a compartment's without.
TEST_F(Recompute, RowsWrittenAgainCarryTheTypesAnImportGivesThem) {
  import_two();
  std::string full, basal;
  json imported_full, imported_basal;
  const auto rows_of = [](sql::Connection& c, const std::string& structure) {
    return rows(c, "SELECT id, parent_id, swc_type FROM vertices WHERE structure_id = " + structure +
                       " ORDER BY id");
  };
  with_connection([&](sql::Connection& c) {
    const std::string b = std::to_string(neuron_id(c, "b"));
    const auto of_type = [&](const std::string& type) {
      return std::to_string(count(c, "SELECT id FROM dendritic_structures WHERE structure_type = '" + type +
                                         "' AND neuron_id = " + b));
    };
    full = of_type("full");
    basal = of_type("basal_dendrite");
    imported_full = rows_of(c, full);
    imported_basal = rows_of(c, basal);
    return c.execute_batch("DELETE FROM edges WHERE structure_id IN (" + full + ", " + basal +
                           ");DELETE FROM vertices WHERE structure_id IN (" + full + ", " + basal + ");");
  });
  ASSERT_GT(imported_full.size(), 100u);
  ASSERT_GT(imported_basal.size(), 10u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vertices WHERE swc_type IS NULL AND structure_id = " + full), 0);
  run(json::object());
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(rows_of(c, full), imported_full);
    EXPECT_EQ(rows_of(c, basal), imported_basal);
    return 0;
  });
}

// A structure that lost its rows is answered and written again only from what is still the stored
// neuron. Its source file serves while its samples are the ones the neuron's other rows hold and each
// lost structure's tree from it agrees with what is stored of that structure (counts, length, summed
// quadrics); a file changed since (a sample moved, retyped or added) is never taken, even where no row
// left holds the changed sample: a lost compartment is rebuilt from the whole tree's rows, which carry
// each sample's type, and a lost whole tree stays without rows. Every structure left without rows is
// named in the recompute's answer, whatever the reason (a changed, missing or unreadable file), and
// every load of it (the page's view, the analyses) answers from the same source or fails naming it.
TEST_F(Recompute, ALostStructureIsAnsweredAndRebuiltOnlyFromWhatStillHoldsTheStoredNeuron) {
  constexpr const char* kChanged = "the source file no longer holds the stored neuron";
  constexpr const char* kCannot = "Cannot rebuild a structure without vertex rows: ";
  struct Case {
    const char* name;
    std::vector<std::string> lost;  // the structure types whose rows are lost
    // Of the file after storing: "none", "move" (axon sample 6 by 10 um), "move_basal" (basal sample
    // 218 by 3 um), "retype" (sample 6 to basal), "add", "delete" or "garbage".
    const char* change;
    bool untyped;  // whole-tree rows without types, as an earlier build stored them
    // The start of why the recompute leaves the lost structures without rows ({file}: the source
    // file); none: they are written again as stored.
    const char* left_why;
    // The start of the error of a load of a lost structure before the recompute, after the
    // structure's name where it is kCannot; none: it answers as stored.
    const char* load_error;
  };
  const std::vector<std::string> all{"full", "soma", "axon", "basal_dendrite", "apical_dendrite"};
  const std::vector<Case> cases{
      {"whole_unchanged", {"full"}, "none", false, nullptr, nullptr},
      {"whole_moved", {"full"}, "move", false, kChanged, kCannot},
      {"whole_retyped", {"full"}, "retype", false, kChanged, kCannot},
      {"whole_grown", {"full"}, "add", false, kChanged, kCannot},
      {"whole_and_basal_basal_moved", {"full", "basal_dendrite"}, "move_basal", false, kChanged, kCannot},
      {"whole_file_deleted",
       {"full"},
       "delete",
       false,
       "the source file {file} is not found",
       "No source SWC file available for fallback loading"},
      {"whole_file_unreadable",
       {"full"},
       "garbage",
       false,
       "the source file {file} cannot be read: Parse error",
       "Fallback load failed: Parse error"},
      {"axon_moved", {"axon"}, "move", false, nullptr, nullptr},
      {"axon_moved_untyped", {"axon"}, "move", true, kChanged, kCannot},
      {"axon_retyped_untyped", {"axon"}, "retype", true, kChanged, kCannot},
      {"axon_unchanged_untyped", {"axon"}, "none", true, nullptr, nullptr},
      {"all_moved", all, "move", false, kChanged, kCannot},
      {"all_unchanged", all, "none", false, nullptr, nullptr},
      {"nothing_lost_moved", {}, "move", false, nullptr, nullptr},
  };
  const auto change_file = [](const fs::path& file, const std::string& change) {
    if (change == "delete") {
      fs::remove(file);
      return;
    }
    if (change == "garbage") {
      write_text(file, "garbage line\n");
      return;
    }
    std::istringstream in(read_text(file));
    std::string out, line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // Sample 6 is an axon sample in the middle of its branch, sample 218 a basal one: moving either
      // changes two edges, and no sample of another compartment hangs from it.
      if (f.size() == 7 && f[0] == (change == "move_basal" ? "218" : "6")) {
        ASSERT_EQ(f[1], change == "move_basal" ? "3" : "2");
        if (change == "move") f[2] = fmt::format("{}", std::stod(f[2]) + 10.0);
        if (change == "move_basal") f[2] = fmt::format("{}", std::stod(f[2]) + 3.0);
        if (change == "retype") f[1] = "3";
        line = fmt::format("{}", fmt::join(f, " "));
      }
      out += line + "\n";
    }
    if (change == "add") out += "9000 3 1.5 2.5 3.5 0.5 216\n";
    write_text(file, out);
  };
  constexpr const char* kColumns =
      "SELECT id, parent_id, x, y, z, swc_type FROM vertices WHERE structure_id = ";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    use_database(temp_ / (std::string(k.name) + ".db"));
    ASSERT_EQ(import_as({{"b", "neurom/Neuron.swc"}}, k.name)["importedCount"], 1);
    const fs::path file = temp_ / k.name / "b.swc";
    // The structures looked at: the lost ones, else the whole tree. Their ids, stored rows and lengths.
    const std::vector<std::string> types = k.lost.empty() ? std::vector<std::string>{"full"} : k.lost;
    std::int64_t neuron = 0;
    std::vector<std::string> ids;
    std::vector<json> stored;
    std::vector<double> lengths;
    with_connection([&](sql::Connection& c) {
      neuron = neuron_id(c, "b");
      std::string lost_ids = "-1";
      for (const std::string& type : types) {
        ids.push_back(std::to_string(
            count(c, "SELECT id FROM dendritic_structures WHERE structure_type = '" + type + "'")));
        stored.push_back(rows(c, kColumns + ids.back() + " ORDER BY id"));
        lengths.push_back(
            rows(c, "SELECT total_length FROM dendritic_structures WHERE id = " + ids.back())[0][0]
                .get<double>());
        if (!k.lost.empty()) lost_ids += ", " + ids.back();
      }
      std::string sql;
      if (k.untyped) sql += "UPDATE vertices SET swc_type = NULL;";
      sql += "DELETE FROM edges WHERE structure_id IN (" + lost_ids +
             ");DELETE FROM vertices WHERE structure_id IN (" + lost_ids + ");";
      return c.execute_batch(sql);
    });
    ASSERT_GT(stored[0].size(), 10u);
    if (std::string(k.change) != "none") change_file(file, k.change);

    // Before the recompute, every load of a lost structure answers from the same source.
    for (std::size_t t = 0; t < types.size(); ++t) {
      SCOPED_TRACE(types[t]);
      const std::string named = k.load_error == kCannot
                                    ? fmt::format("{}neuron b (id={}), structure {} ({}): {}", kCannot,
                                                  neuron, ids[t], types[t], kChanged)
                                : k.load_error ? k.load_error
                                               : "";
      for (const char* command :
           {"extract_morphology_features", "compute_tortuosity", "compute_lmeasure_metrics"}) {
        const desktop::Reply reply =
            invoke(command, {{"swcPath", fmt::format("db:{}:{}", neuron, ids[t])}}, nullptr);
        EXPECT_EQ(reply.ok, named.empty()) << command << ": " << reply.body;
        if (!named.empty()) {
          EXPECT_TRUE(reply.body.starts_with(named)) << command << ": " << reply.body;
        }
        if (reply.ok && std::string(command) == "extract_morphology_features") {
          EXPECT_NEAR(json::parse(reply.body)["totalLength"].get<double>(), lengths[t], 1e-9 * lengths[t]);
        }
      }
      const desktop::Reply view =
          invoke("load_structure_from_db", {{"structureId", std::stoll(ids[t])}}, nullptr);
      if (named.starts_with("No source SWC file")) {
        ASSERT_TRUE(view.ok) << view.body;
        EXPECT_EQ(json::parse(view.body)["vertices"].size(), 0u);
      } else {
        EXPECT_EQ(view.ok, named.empty()) << view.body;
        if (view.ok) {
          EXPECT_EQ(json::parse(view.body)["vertices"].size(), stored[t].size());
        } else {
          EXPECT_TRUE(view.body.starts_with(named)) << view.body;
        }
      }
    }

    Run r = run({{"force", true}});
    EXPECT_EQ(r.result["success"], true);
    const json& error = r.result["error"];
    if (!k.left_why) {
      EXPECT_EQ(error, nullptr);
    }
    for (std::size_t t = 0; t < types.size(); ++t) {
      SCOPED_TRACE(types[t]);
      const json now = table((kColumns + ids[t] + " ORDER BY id").c_str());
      if (!k.left_why) {
        EXPECT_EQ(now, stored[t]);
        continue;
      }
      EXPECT_EQ(now.size(), 0u);
      const std::string why = fmt::format(fmt::runtime(k.left_why), fmt::arg("file", file.string()));
      EXPECT_NE(r.trace.find(fmt::format("Structure {} ({}) left without rows: {}", ids[t], types[t], why)),
                std::string::npos)
          << r.trace;
      const std::string label =
          fmt::format("neuron b (id={}), structure {} ({}): {}", neuron, ids[t], types[t], why);
      EXPECT_NE(error.is_string() ? error.get<std::string>().find(label) : std::string::npos,
                std::string::npos)
          << error;
    }
    // The structures with rows all have their series.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT structure_id) FROM persistent_quadrics WHERE quadric_mode = "
                     "'direction'"),
              scalar("SELECT COUNT(DISTINCT structure_id) FROM vertices"));
  }
}

TEST_F(Recompute, ANeuronWithoutRowsOrSourceIsCountedAndLeftEmpty) {
  with_connection([&](sql::Connection& c) {
    return c.execute_batch(
        "INSERT INTO neurons (name) VALUES ('bare');"
        "INSERT INTO dendritic_structures (neuron_id, name, structure_type, num_vertices) "
        "VALUES (1, 'full', 'full', 5);");
  });
  Run r = run({{"criterion", "length"}});
  EXPECT_EQ(r.result["structuresProcessed"], 1);
  EXPECT_EQ(r.result["structuresWithData"], 0);
  EXPECT_EQ(r.result["error"],
            "Left without rows: neuron bare (id=1), structure 1 (full): no source file is recorded");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].second,
            json::parse(R"({"current":1,"total":1,"currentNeuron":"bare","phase":"computing"})"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM persistent_quadrics"), 0);
}

TEST_F(Recompute, CancellationStopsAtTheNextStructureAndKeepsWhatWasWritten) {
  import_two();
  Run r = run({{"criterion", "length"}}, /*cancel_on_first_event=*/true);
  EXPECT_EQ(r.result["success"], false);
  EXPECT_EQ(r.result["error"], "Operation cancelled");
  EXPECT_EQ(r.result["structuresProcessed"], 1);
  EXPECT_NE(r.trace.find("cancelled=true"), std::string::npos);
  // Rows of the structure handled before the stop stay.
  EXPECT_EQ(
      scalar("SELECT COUNT(DISTINCT structure_id) FROM persistent_quadrics WHERE quadric_mode = 'direction'"),
      r.result["structuresWithData"].get<std::int64_t>());
  // The next run finishes the job.
  Run rest = run({{"criterion", "length"}});
  EXPECT_EQ(rest.result["success"], true);
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT source_compartment) FROM path_persistent_quadrics"), 4);
}

TEST_F(Recompute, WithoutADatabaseConnectionTheCallFails) {
  // A path under a file cannot be opened as a database.
  write_text(temp_ / "plain", "x");
  use_database(temp_ / "plain" / "r.db");
  desktop::Reply reply = invoke("recompute_evolving_quadrics", json::object(), nullptr);
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.body.starts_with("Failed to create database directory: ")) << reply.body;
}

}  // namespace
}  // namespace selvane::desktop::testing
