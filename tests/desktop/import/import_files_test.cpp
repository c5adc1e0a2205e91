// import_files on real database files: the rows written (checked by SQL), metadata, events, skips and
// namesakes, cancellation in each phase, files that fail part-way leaving nothing behind, and a full disk
// (met by this import and by the import of chosen files alike).
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "../import_test_support.h"
#include "../maintenance_test_support.h"
#include "analysis/evolving_quadric.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/database/statement.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

class ImportFiles : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    use_database(temp_ / "neurons.db");
  }

  // Loads `folder` into the workspace and answers the ids by file name.
  std::map<std::string, std::string> load(const fs::path& folder) {
    const json reply = call("load_directory", {{"directoryPath", folder.string()}});
    std::map<std::string, std::string> ids;
    for (const json& f : reply["files"]) ids[f["name"]] = f["id"];
    return ids;
  }

  json import(const json& request, std::shared_ptr<ActingSink> sink = nullptr) {
    auto reply = invoke_command_sync(*state_, "import_files", {{"request", request}}, sink);
    EXPECT_TRUE(reply.ok) << reply.body;
    return reply.ok ? json::parse(reply.body) : json();
  }

  std::int64_t rows(const std::string& query) {
    return with_connection([&](sql::Connection& c) { return count(c, query); });
  }
  std::string value(const std::string& query) {
    return with_connection([&](sql::Connection& c) { return text(c, query); });
  }
};

TEST_F(ImportFiles, StoresEachFileWithItsCompartmentsQuadricsAndEvents) {
  const fs::path folder = temp_ / "cells";
  write_text(folder / "cell.swc", kFourCompartmentSwc);
  write_text(folder / "small.swc", kSmallSwc);
  auto ids = load(folder);
  auto sink = std::make_shared<ActingSink>();
  const json reply = import({{"fileIds", {ids["cell"], ids["small"]}}}, sink);
  EXPECT_EQ(reply, json::parse(R"({"success":true,"importedCount":2,"skippedCount":0,"errorCount":0,"errors":[]})"));
  EXPECT_TRUE(has_unsaved_changes(db()));

  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE is_active = 1"), 2);
  EXPECT_EQ(value("SELECT source_file FROM neurons WHERE name = 'cell'"), (folder / "cell.swc").string());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE metadata IS NULL AND species IS NULL"), 2);
  // Structures: the whole tree "full", then soma, axon, basal and apical as far as present.
  EXPECT_EQ(value("SELECT group_concat(x, ',') FROM (SELECT s.name || ':' || s.structure_type AS x FROM "
                  "dendritic_structures s JOIN neurons n ON n.id = s.neuron_id WHERE n.name = 'cell' ORDER BY s.id)"),
            "cell:full,soma:soma,axon:axon,basal:basal_dendrite,apical:apical_dendrite");
  EXPECT_EQ(value("SELECT group_concat(x, ',') FROM (SELECT s.name || ':' || s.structure_type AS x FROM "
                  "dendritic_structures s JOIN neurons n ON n.id = s.neuron_id WHERE n.name = 'small' ORDER BY s.id)"),
            "small:full,soma:soma,basal:basal_dendrite");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures WHERE root_vertex_id IS NOT NULL OR max_branch_order "
                 "<> 0 OR is_visible <> 1 OR color <> '#4682b4'"),
            0);
  // Counts of each structure agree with its rows; compartments include their attachment vertex.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures s WHERE num_vertices <> (SELECT COUNT(*) FROM "
                 "vertices v WHERE v.structure_id = s.id) OR num_edges <> (SELECT COUNT(*) FROM edges e WHERE "
                 "e.structure_id = s.id)"),
            0);
  EXPECT_EQ(value("SELECT num_vertices || '/' || num_edges FROM dendritic_structures WHERE name = 'cell'"), "9/8");
  EXPECT_EQ(value("SELECT num_vertices || '/' || num_edges FROM dendritic_structures s JOIN neurons n ON n.id = "
                  "s.neuron_id WHERE n.name = 'cell' AND s.name = 'axon'"),
            "3/2");
  EXPECT_NEAR(std::stod(value("SELECT printf('%.17g', total_length) FROM dendritic_structures WHERE name = 'small'")),
              1.0 + std::sqrt(2.0), 1e-12);
  // Vertex ids: version-4 UUIDs, unique over the database, parents within the structure. The whole
  // tree's rows carry their samples' SWC types, in file order (they tell which samples a compartment
  // holds); a compartment's rows carry none.
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT id) FROM vertices"), rows("SELECT COUNT(*) FROM vertices"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices v JOIN dendritic_structures s ON s.id = v.structure_id WHERE "
                 "(s.structure_type = 'full') <> (v.swc_type IS NOT NULL)"),
            0);
  EXPECT_EQ(value("SELECT group_concat(swc_type, '') FROM (SELECT v.swc_type FROM vertices v JOIN "
                  "dendritic_structures s ON s.id = v.structure_id WHERE s.name = 'cell' ORDER BY v.rowid)"),
            "122333444");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices v WHERE parent_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
                 "vertices p WHERE p.id = v.parent_id AND p.structure_id = v.structure_id)"),
            0);
  EXPECT_TRUE(is_uuid_v4(value("SELECT id FROM vertices LIMIT 1")));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices WHERE length(id) <> 36 OR substr(id, 15, 1) <> '4' OR "
                 "substr(id, 20, 1) NOT IN ('8', '9', 'a', 'b')"),
            0);
  // The ids ascend in the order the rows were written, across the structures of both files (one
  // commit), so each index of them grows in one pass.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices v JOIN vertices w ON w.rowid > v.rowid AND w.id < v.id"), 0);
  // Three structure quadric rows per structure, keyed by the structure id as text.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quadric_matrices"), 24);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures s WHERE (SELECT COUNT(*) FROM quadric_matrices q "
                 "WHERE q.entity_id = CAST(s.id AS TEXT) AND q.entity_type IN ('structure_node', "
                 "'structure_edge', 'structure_y_edge') AND q.eigenvalue_1 >= q.eigenvalue_2 AND q.eigenvalue_2 "
                 ">= q.eigenvalue_3) <> 3"),
            0);
  // One evolving-quadric row per step, all of mode "complement".
  auto tree = morphology::load_swc_dendrite(folder / "cell.swc");
  ASSERT_TRUE(tree);
  auto series = analysis::evolving_quadric(*tree);
  ASSERT_TRUE(series);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM persistent_quadrics p JOIN dendritic_structures s ON s.id = p.structure_id "
                 "WHERE s.name = 'cell'"),
            static_cast<std::int64_t>(series->time_steps.size()));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM persistent_quadrics WHERE quadric_mode <> 'complement'"), 0);

  // Events: one per computed file (distinct counts), then one per stored file in request order, then the end.
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 5u);
  std::set<int> computed;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].first, "import-progress");
    EXPECT_EQ(events[i].second["phase"], "computing_quadrics");
    EXPECT_EQ(events[i].second["status"], "importing");
    EXPECT_EQ(events[i].second["total"], 2);
    computed.insert(events[i].second["current"].get<int>());
  }
  EXPECT_EQ(computed, (std::set<int>{1, 2}));
  EXPECT_EQ(events[2].second.dump(),
            R"({"current":1,"total":2,"currentFile":"cell","status":"importing","phase":"storing"})");
  EXPECT_EQ(events[3].second.dump(),
            R"({"current":2,"total":2,"currentFile":"small","status":"importing","phase":"storing"})");
  EXPECT_EQ(events[4].second.dump(),
            R"({"current":2,"total":2,"currentFile":"","status":"complete","phase":"complete"})");
  // The workspace keeps the imported files.
  EXPECT_EQ(call("get_loaded_files").size(), 2u);
}

TEST_F(ImportFiles, MetadataMergesPerFieldAndCarriesNotesAndCustomFields) {
  write_text(temp_ / "batch" / "b1.swc", kSmallSwc);
  write_text(temp_ / "batch" / "b2.swc", kSmallSwc);
  write_text(temp_ / "loose" / "l1.swc", kSmallSwc);
  call("load_directory", {{"directoryPath", (temp_ / "loose").string()}});
  const json added = call("add_import_batch", {{"directoryPath", (temp_ / "batch").string()},
                                               {"defaultMetadata",
                                                {{"species", "rat"},
                                                 {"cellType", "granule"},
                                                 {"strain", "wistar"},
                                                 {"filename", "never"},
                                                 {"extra", {{"notes", "batch note"}, {"lab", "B"}}}}}});
  std::map<std::string, std::string> ids;
  for (const json& f : call("get_loaded_files")) ids[f["name"]] = f["id"];
  const json request = {
      {"fileIds", {ids["b1"], ids["b2"], ids["l1"]}},
      {"metadataOverrides",
       {{ids["b1"], {{"species", ""}, {"age", "P30"}, {"extra", {{"notes", "own note"}}}}}}},
      {"globalMetadata", {{"species", "mouse"}, {"brainRegion", "CA1"}, {"age", "P10"}, {"extra", {{"lab", "G"}}}}}};
  ASSERT_EQ(import(request)["importedCount"], 3);

  struct Row {
    const char* name;
    const char* species;  // null: NULL
    const char* region;
    const char* metadata;
  };
  const Row expected[] = {
      {"b1", "", "CA1", R"({"age":"P30","cell_type":"granule","lab":"B","notes":"own note","strain":"wistar"})"},
      {"b2", "rat", "CA1", R"({"age":"P10","cell_type":"granule","lab":"B","notes":"batch note","strain":"wistar"})"},
      {"l1", "mouse", "CA1", R"({"age":"P10","lab":"G"})"},
  };
  for (const Row& row : expected) {
    const std::string where = std::string(" FROM neurons WHERE name = '") + row.name + "'";
    EXPECT_EQ(value("SELECT species" + where), row.species) << row.name;
    EXPECT_EQ(value("SELECT brain_region" + where), row.region) << row.name;
    EXPECT_EQ(value("SELECT metadata" + where), row.metadata) << row.name;
  }
  (void)added;
}

TEST_F(ImportFiles, AFileMovedAndSavedAfterItsFolderWasAddedIsStoredAsItNowIs) {
  write_text(temp_ / "cells" / "cell.swc", kFourCompartmentSwc);
  write_text(temp_ / "cells" / "small.swc", kSmallSwc);
  // The same file in a loaded folder and in two batches (one reached through "cells/../cells"), and
  // another file that the save leaves alone.
  call("load_directory", {{"directoryPath", (temp_ / "cells").string()}});
  call("add_import_batch", {{"directoryPath", (temp_ / "cells").string()}});
  call("add_import_batch", {{"directoryPath", (temp_ / "cells" / ".." / "cells").string()}});
  const json files = call("get_loaded_files");
  ASSERT_EQ(files.size(), 6u);

  ASSERT_EQ(call("update_vertex_position_and_save", {{"filePath", (temp_ / "cells" / "cell.swc").string()},
                                                     {"vertexId", "9"},
                                                     {"newX", 0.1},
                                                     {"newY", 250},
                                                     {"newZ", 0.4}}),
            true);
  const auto saved = morphology::load_swc_dendrite(temp_ / "cells" / "cell.swc");
  ASSERT_TRUE(saved);
  double file_max_y = 0;
  for (const auto& v : saved->vertices) file_max_y = std::max(file_max_y, v.y());
  ASSERT_EQ(file_max_y, 250);

  // Each entry of the file, imported into a database of its own, stores the file as saved.
  for (const json& f : files) {
    if (f["name"] != "cell") continue;
    SCOPED_TRACE(f["path"].get<std::string>());
    use_database(temp_ / (f["id"].get<std::string>() + ".db"));
    ASSERT_EQ(import({{"fileIds", {f["id"]}}})["importedCount"], 1);
    for (const char* type : {"full", "apical_dendrite"}) {
      EXPECT_EQ(value(std::string("SELECT printf('%g', max(v.y)) FROM vertices v JOIN dendritic_structures s "
                                  "ON s.id = v.structure_id WHERE s.structure_type = '") +
                      type + "'"),
                "250")
          << type;
    }
    EXPECT_EQ(rows("SELECT num_vertices FROM dendritic_structures WHERE structure_type = 'full'"),
              static_cast<std::int64_t>(saved->vertices.size()));
  }
  // The other file's entries and the counts shown stay as they were.
  const json after = call("get_loaded_files");
  EXPECT_EQ(after, files);
}

TEST_F(ImportFiles, ACustomFieldIsStoredUnderItsNameWhicheverSpellingItWasSentUnder) {
  for (const char* name : {"experiment_id", "labCode"}) {
    call("create_metadata_field", {{"fieldName", name},
                                   {"displayName", name},
                                   {"fieldType", "text"},
                                   {"isEnabled", true},
                                   {"isRequired", false},
                                   {"displayOrder", 20}});
  }
  write_text(temp_ / "batch" / "b1.swc", kSmallSwc);
  write_text(temp_ / "batch" / "b2.swc", kSmallSwc);
  write_text(temp_ / "loose" / "l1.swc", kSmallSwc);
  call("load_directory", {{"directoryPath", (temp_ / "loose").string()}});
  // The batch's default as earlier pages sent it, under the camelCase spelling.
  call("add_import_batch", {{"directoryPath", (temp_ / "batch").string()},
                            {"defaultMetadata", {{"extra", {{"experimentId", "E1"}, {"labCode", "L"}}}}}});
  std::map<std::string, std::string> ids;
  for (const json& f : call("get_loaded_files")) ids[f["name"]] = f["id"];
  const json request = {
      {"fileIds", {ids["b1"], ids["b2"], ids["l1"]}},
      {"metadataOverrides", {{ids["b2"], {{"extra", {{"experiment_id", "E2"}}}}}}},
      {"globalMetadata",
       {{"extra", {{"experimentId", "G1"}, {"experiment_id", "G2"}, {"cellType", "kept"}}}}}};
  ASSERT_EQ(import(request)["importedCount"], 3);

  // One key per field, its name; a name that is no field's, or a field without another spelling,
  // is stored as sent.
  const std::pair<const char*, const char*> expected[] = {
      {"b1", R"({"cellType":"kept","experiment_id":"E1","labCode":"L"})"},
      {"b2", R"({"cellType":"kept","experiment_id":"E2","labCode":"L"})"},
      {"l1", R"({"cellType":"kept","experiment_id":"G2"})"},
  };
  for (const auto& [name, metadata] : expected) {
    EXPECT_EQ(value(std::string("SELECT metadata FROM neurons WHERE name = '") + name + "'"), metadata)
        << name;
  }
}

TEST_F(ImportFiles, SkipsActiveNamesakesReplacesInactiveOnesAndCountsMissingFiles) {
  const fs::path folder = temp_ / "cells";
  write_text(folder / "a.swc", kSmallSwc);
  write_text(folder / "b.swc", kFourCompartmentSwc);
  write_text(folder / "broken.swc", kMalformedSwc);
  auto ids = load(folder);
  ASSERT_EQ(import({{"fileIds", {ids["a"], ids["b"]}}})["importedCount"], 2);

  // Both stored and active: skipped, and the only event is the one of a run without jobs.
  auto sink = std::make_shared<ActingSink>();
  EXPECT_EQ(import({{"fileIds", {ids["a"], ids["b"]}}}, sink),
            json::parse(R"({"success":true,"importedCount":0,"skippedCount":2,"errorCount":0,"errors":[]})"));
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].second.dump(),
            R"({"current":2,"total":2,"currentFile":"","status":"complete","phase":"complete"})");
  sink = std::make_shared<ActingSink>();
  EXPECT_EQ(import({{"fileIds", json::array()}}, sink)["success"], true);
  EXPECT_EQ(sink->events()[0].second["total"], 0);

  // An inactive namesake is replaced by the new import, in the same transaction.
  const std::int64_t old_id = rows("SELECT id FROM neurons WHERE name = 'a'");
  with_connection([](sql::Connection& c) { return c.execute_batch("UPDATE neurons SET is_active = 0 WHERE name = 'a'"); });
  // Unknown id, an unparsed file, and the same id twice (the second store meets the unique name).
  const json reply = import({{"fileIds", {"nope", ids["broken"], ids["a"], ids["a"]}}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["importedCount"], 1);
  EXPECT_EQ(reply["errorCount"], 3);
  ASSERT_EQ(reply["errors"].size(), 3u);
  EXPECT_EQ(reply["errors"][0], "File not found: nope");
  EXPECT_EQ(reply["errors"][1], "Dendrite not parsed: broken");
  EXPECT_EQ(reply["errors"][2], "Failed to create neuron a: UNIQUE constraint failed: neurons.name");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE name = 'a' AND is_active = 1"), 1);
  EXPECT_NE(rows("SELECT id FROM neurons WHERE name = 'a'"), old_id);
  // Nothing of the old neuron or of the failed second store is left.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id NOT IN (SELECT id FROM neurons)"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures WHERE name = 'a'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices WHERE structure_id NOT IN (SELECT id FROM dendritic_structures)"), 0);
}

TEST_F(ImportFiles, StopWhileComputingStoresNothingAndKeepsTheNamesake) {
  const fs::path folder = temp_ / "cells";
  for (int i = 0; i < 6; ++i) write_text(folder / ("c" + std::to_string(i) + ".swc"), kSmallSwc);
  auto ids = load(folder);
  ASSERT_EQ(import({{"fileIds", {ids["c0"]}}})["importedCount"], 1);
  with_connection([](sql::Connection& c) { return c.execute_batch("UPDATE neurons SET is_active = 0"); });

  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  auto sink = std::make_shared<ActingSink>();
  std::atomic<bool> pressed{false};
  sink->on_event = [&](const std::string&, const nlohmann::ordered_json& payload) {
    if (payload["phase"] == "computing_quadrics" && !pressed.exchange(true))
      std::thread([&] { call_command(*state_, "cancel_operation", json::object()); }).join();
  };
  json all = json::array();
  for (const auto& [name, id] : ids) all.push_back(id);
  const json reply = import({{"fileIds", all}}, sink);
  EXPECT_EQ(reply,
            json::parse(R"({"success":false,"importedCount":0,"skippedCount":0,"errorCount":0,"errors":["Operation cancelled by user"]})"));
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second.dump(),
            R"({"current":0,"total":6,"currentFile":"","status":"cancelled","phase":"cancelled"})");
  // The inactive c0 was not replaced: nothing of the run is stored.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE is_active = 0"), 1);
}

TEST_F(ImportFiles, StopWhileStoringKeepsTheNeuronsStoredSoFar) {
  const fs::path folder = temp_ / "cells";
  for (int i = 0; i < 4; ++i) write_text(folder / ("c" + std::to_string(i) + ".swc"), kFourCompartmentSwc);
  auto ids = load(folder);
  auto sink = std::make_shared<ActingSink>();
  sink->on_event = [&](const std::string&, const nlohmann::ordered_json& payload) {
    if (payload["phase"] == "storing" && payload["current"] == 2)
      std::thread([&] { call_command(*state_, "cancel_operation", json::object()); }).join();
  };
  const json reply = import({{"fileIds", {ids["c0"], ids["c1"], ids["c2"], ids["c3"]}}}, sink);
  EXPECT_EQ(reply,
            json::parse(R"({"success":false,"importedCount":2,"skippedCount":0,"errorCount":0,"errors":["Operation cancelled by user"]})"));
  const auto events = sink->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2].second.dump(),
            R"({"current":2,"total":4,"currentFile":"","status":"cancelled","phase":"cancelled"})");
  EXPECT_EQ(events.back().second.dump(),
            R"({"current":4,"total":4,"currentFile":"","status":"cancelled","phase":"cancelled"})");
  EXPECT_EQ(value("SELECT group_concat(name, ',') FROM (SELECT name FROM neurons ORDER BY id)"), "c0,c1");
  EXPECT_TRUE(has_unsaved_changes(db()));
}

TEST_F(ImportFiles, AFileThatFailsAnywhereLeavesNoRowAndCanBeImportedAgain) {
  const fs::path folder = temp_ / "cells";
  write_text(folder / "first.swc", kFourCompartmentSwc);
  write_text(folder / "second.swc", kFourCompartmentSwc);
  // A failure planted in one kind of row while "second" is stored; "first" is stored before it.
  auto ids = load(folder);
  struct Case {
    const char* trigger;  // a failure planted in one kind of row
    const char* error;    // the second file's message
  };
  const Case cases[] = {
      {"BEFORE INSERT ON persistent_quadrics WHEN (SELECT name FROM dendritic_structures WHERE id = "
       "NEW.structure_id) = 'apical' BEGIN SELECT RAISE(ABORT, 'planted'); END",
       "Failed to store compartment PQ data for apical: planted"},
      {"BEFORE INSERT ON quadric_matrices WHEN NEW.entity_type = 'structure_y_edge' BEGIN SELECT RAISE(ABORT, "
       "'planted'); END",
       "Failed to store y_edge quadric for second: planted"},
      {"BEFORE INSERT ON edges WHEN (SELECT name FROM dendritic_structures WHERE id = NEW.structure_id) = 'basal' "
       "BEGIN SELECT RAISE(ABORT, 'planted'); END",
       "Failed to store compartment edges for basal: planted"},
      {"BEFORE INSERT ON vertices WHEN (SELECT name FROM dendritic_structures WHERE id = NEW.structure_id) = "
       "'second' BEGIN SELECT RAISE(ABORT, 'planted'); END",
       "Failed to store vertices for second: planted"},
  };
  int round = 0;
  for (const Case& c : cases) {
    use_database(temp_ / ("case" + std::to_string(++round) + ".db"));
    ASSERT_EQ(import({{"fileIds", {ids["first"]}}})["importedCount"], 1);
    with_connection([&](sql::Connection& conn) {
      return conn.execute_batch("CREATE TRIGGER planted " + std::string(c.trigger));
    });
    const json reply = import({{"fileIds", {ids["second"]}}});
    EXPECT_EQ(reply["success"], false) << c.error;
    EXPECT_EQ(reply["errorCount"], 1);
    EXPECT_EQ(reply["errors"], json::array({c.error}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE name = 'second'"), 0) << c.error;
    // No orphan rows of the failed file anywhere.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id NOT IN (SELECT id FROM neurons)"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices WHERE structure_id NOT IN (SELECT id FROM dendritic_structures)"),
              0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM quadric_matrices WHERE CAST(entity_id AS INTEGER) NOT IN (SELECT id FROM "
                   "dendritic_structures)"),
              0);
    // Once the fault is gone the same file imports.
    with_connection([](sql::Connection& conn) { return conn.execute_batch("DROP TRIGGER planted"); });
    EXPECT_EQ(import({{"fileIds", {ids["second"]}}})["importedCount"], 1) << c.error;
  }
}

// Files share one transaction until it commits; a file failing among them leaves the others stored
// with the very ids they get when each file has a savepoint of its own.
TEST_F(ImportFiles, AFileFailingAmongOthersOfItsCommitLeavesOnlyItselfOut) {
  const fs::path folder = temp_ / "cells";
  for (const char* name : {"a", "b", "c", "d"}) write_text(folder / (std::string(name) + ".swc"), kFourCompartmentSwc);
  auto ids = load(folder);
  with_connection([](sql::Connection& c) {
    return c.execute_batch(
        "INSERT INTO neurons (name, is_active, species) VALUES ('c', 0, 'kept');"
        "CREATE TRIGGER planted BEFORE INSERT ON edges WHEN (SELECT n.name FROM dendritic_structures s JOIN "
        "neurons n ON n.id = s.neuron_id WHERE s.id = NEW.structure_id) = 'c' AND (SELECT name FROM "
        "dendritic_structures WHERE id = NEW.structure_id) = 'basal' BEGIN SELECT RAISE(ABORT, 'planted'); END");
  });
  const json reply = import({{"fileIds", {ids["a"], ids["b"], ids["c"], ids["d"]}}});
  EXPECT_EQ(reply["importedCount"], 3);
  EXPECT_EQ(reply["errors"], json::array({"Failed to store compartment edges for basal: planted"}));
  // The inactive namesake of the failed file stays; the others follow one another without a gap.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM neurons WHERE name = 'c' AND is_active = 0 AND species = 'kept'"), 1);
  EXPECT_EQ(value("SELECT group_concat(name || id, ' ') FROM (SELECT name, id FROM neurons WHERE is_active = 1 "
                  "ORDER BY id)"),
            "a2 b3 d4");
  for (const char* table : {"dendritic_structures", "edges", "persistent_quadrics", "quadric_matrices"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows(fmt::format("SELECT MAX(id) - MIN(id) + 1 - COUNT(*) FROM {}", table)), 0);
  }
  EXPECT_EQ(rows("SELECT MAX(rowid) - COUNT(*) FROM vertices"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id NOT IN (SELECT id FROM neurons)"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices WHERE structure_id NOT IN (SELECT id FROM dendritic_structures)"), 0);
}

// After a file failed, the files around it still go straight into a transaction, never each into a
// savepoint: a savepoint opened after earlier files of the same transaction makes each group of rows
// walk all that the savepoint holds, so a large file after a failed one took time in proportion to
// both. The files kept, their ids and their rows are those of a savepoint per file.
TEST_F(ImportFiles, FilesAroundAFailedOneGoStraightIntoATransactionWithoutASavepoint) {
  const fs::path folder = temp_ / "cells";
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& name : names) write_text(folder / (name + ".swc"), kFourCompartmentSwc);
  auto ids = load(folder);
  json request = json::array();
  for (const std::string& name : names) request.push_back(ids[name]);
  struct Case {
    const char* failing;  // the names whose basal edges are refused, as SQL text
    const char* kept;     // the neurons stored, name and id, in id order
  };
  const Case cases[] = {
      {"'a'", "b1 c2 d3 e4"},  // first
      {"'c'", "a1 b2 d3 e4"},  // in the middle
      {"'e'", "a1 b2 c3 d4"},  // last
      {"'b', 'd'", "a1 c2 e3"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    use_database(temp_ / fmt::format("case{}.db", ++round));
    std::optional<SavepointWatch> watch;
    with_connection([&](sql::Connection& conn) {
      watch.emplace(conn);
      return conn.execute_batch(fmt::format(
          "CREATE TRIGGER planted BEFORE INSERT ON edges WHEN (SELECT n.name FROM dendritic_structures s "
          "JOIN neurons n ON n.id = s.neuron_id WHERE s.id = NEW.structure_id) IN ({}) AND (SELECT name "
          "FROM dendritic_structures WHERE id = NEW.structure_id) = 'basal' BEGIN SELECT RAISE(ABORT, "
          "'planted'); END",
          c.failing));
    });
    const json reply = import({{"fileIds", request}});
    const std::size_t failed = std::string(c.failing).find(',') == std::string::npos ? 1 : 2;
    EXPECT_EQ(reply["importedCount"], names.size() - failed);
    EXPECT_EQ(reply["errorCount"], failed);
    EXPECT_EQ(reply["errors"],
              json(std::vector<std::string>(failed, "Failed to store compartment edges for basal: planted")));
    EXPECT_EQ(value("SELECT group_concat(name || id, ' ') FROM (SELECT name, id FROM neurons ORDER BY id)"),
              c.kept);
    // Every kept file has all its rows, and the ids of each table follow one another without a gap.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures"), 5 * rows("SELECT COUNT(*) FROM neurons"));
    for (const char* table : {"dendritic_structures", "edges", "persistent_quadrics", "quadric_matrices"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(rows(fmt::format("SELECT MAX(id) - MIN(id) + 1 - COUNT(*) FROM {}", table)), 0);
    }
    EXPECT_EQ(rows("SELECT MAX(rowid) - COUNT(*) FROM vertices"), 0);
    EXPECT_EQ(
        rows("SELECT COUNT(*) FROM vertices WHERE structure_id NOT IN (SELECT id FROM dendritic_structures)"),
        0);
    EXPECT_GE(watch->row_writes(), 40);  // at least 4 attempted files x 5 structures x vertices and edges
    EXPECT_EQ(watch->row_writes_in_savepoints(), 0);
    watch.reset();
  }
}

// A Stop that comes while the files around a failed one are stored again is heeded between them, as
// between the files of the request, and the answer says what is stored: cancelled when files were
// left (those stored before the Stop stay; the failed file not yet tried alone keeps its failure), not
// cancelled when the Stop came as the last of them was stored.
TEST_F(ImportFiles, AStopWhileFilesAreStoredAgainIsHeededAndTheAnswerSaysWhatIsStored) {
  const fs::path folder = temp_ / "cells";
  for (const char* name : {"a", "b", "c", "bad", "d"})
    write_text(folder / (std::string(name) + ".swc"), kFourCompartmentSwc);
  auto ids = load(folder);
  constexpr const char* kBad = "Failed to store compartment edges for basal: planted";
  struct Case {
    std::vector<std::string> files;
    const char* stop_at;  // the Stop comes while this file is stored the second time
    const char* stored;   // the neurons stored, in id order
    bool cancelled;
  };
  const Case cases[] = {
      // While the files before the failed one are stored again: c is not, and d is not reached.
      {{"a", "b", "c", "bad", "d"}, "b", "a,b", true},
      // Before the failed file is tried alone: it keeps the failure it met among the others.
      {{"a", "b", "c", "bad", "d"}, "c", "a,b,c", true},
      // While the failed file, the last, is tried alone: nothing was left to stop.
      {{"a", "b", "bad"}, "bad", "a,b", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at);
    use_database(temp_ / fmt::format("stop{}.db", ++round));
    std::optional<PressAtNeuron> stop;
    with_connection([&](sql::Connection& conn) {
      stop.emplace(conn, c.stop_at, 2, [&] {
        std::thread([&] { call_command(*state_, "cancel_operation", json::object()); }).join();
      });
      return conn.execute_batch(
          "CREATE TRIGGER planted BEFORE INSERT ON edges WHEN (SELECT n.name FROM dendritic_structures s "
          "JOIN neurons n ON n.id = s.neuron_id WHERE s.id = NEW.structure_id) = 'bad' AND (SELECT name "
          "FROM dendritic_structures WHERE id = NEW.structure_id) = 'basal' BEGIN SELECT RAISE(ABORT, "
          "'planted'); END");
    });
    json request = json::array();
    for (const std::string& name : c.files) request.push_back(ids[name]);
    auto sink = std::make_shared<ActingSink>();
    const json reply = import({{"fileIds", request}}, sink);
    ASSERT_EQ(stop->seen(), 2);

    const std::string stored =
        value("SELECT group_concat(name, ',') FROM (SELECT name FROM neurons ORDER BY id)");
    EXPECT_EQ(stored, c.stored);
    const std::int64_t neurons = rows("SELECT COUNT(*) FROM neurons");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures"), 5 * neurons);
    json errors = json::array({kBad});
    if (c.cancelled) errors.push_back("Operation cancelled by user");
    EXPECT_EQ(reply, (json{{"success", false},
                           {"importedCount", neurons},
                           {"skippedCount", 0},
                           {"errorCount", 1},
                           {"errors", errors}}));
    const std::size_t requested = c.files.size();
    const char* status = c.cancelled ? "cancelled" : "complete";
    const auto events = sink->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().second.dump(),
              fmt::format(R"({{"current":{0},"total":{0},"currentFile":"","status":"{1}","phase":"{1}"}})",
                          requested, status));
    // Cancelled: the Stop was seen while the failed file's job was under way.
    const auto& before_last = events[events.size() - 2].second;
    if (c.cancelled) {
      EXPECT_EQ(before_last.dump(), fmt::format(R"({{"current":4,"total":{},"currentFile":"",)"
                                                R"("status":"cancelled","phase":"cancelled"}})",
                                                requested));
    } else {
      EXPECT_EQ(before_last["phase"], "storing");
    }
  }
}

// A full disk (here the connection's page limit) rolls SQLite's transaction back by itself: storing
// stops there, the files of the open batch and every file after it are given that one cause, and what
// was committed before stays. So for both imports: the Data Loader's and the one of chosen files.
TEST_F(ImportFiles, AFullDiskStopsStoringAndGivesEveryRemainingFileThatCause) {
  const fs::path folder = temp_ / "cells";
  std::string chain = "1 1 0 0 0 2 -1\n";
  for (int id = 2; id <= 2000; ++id)
    chain += fmt::format("{} {} {} {} 0 0.5 {}\n", id, 2 + id % 3, id % 7, id / 3, id / 2);
  const std::vector<std::string> names = {"f0", "f1", "f2", "f3", "f4"};
  for (const std::string& name : names) write_text(folder / (name + ".swc"), chain);
  write_text(folder / "kept.swc", chain);
  auto ids = load(folder);
  struct Case {
    const char* command;
    const char* count_key;
    // The stop text is one of the errors that the chosen-files import counts.
    std::size_t counted;
    const char* file_error;  // the message of a file that was not stored, by its name
  };
  const Case cases[] = {
      {"import_files", "errorCount", 5, "Failed to create neuron {}: database or disk is full"},
      {"import_swc_files_to_db", "failedCount", 6, "{}: Failed to create neuron: database or disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    use_database(temp_ / fmt::format("{}.db", c.command));
    auto sink = std::make_shared<ActingSink>();
    auto run = [&](const std::vector<std::string>& files) {
      json list = json::array();
      if (c.command == std::string("import_files")) {
        for (const std::string& name : files) list.push_back(ids[name]);
        return import({{"fileIds", list}}, sink);
      }
      for (const std::string& name : files) list.push_back((folder / (name + ".swc")).string());
      return call(c.command, {{"filePaths", list}});
    };
    auto pages = [&] { return rows("PRAGMA page_count"); };
    const std::int64_t empty = pages();
    ASSERT_EQ(run({"kept"})["importedCount"], 1);
    const std::int64_t per_file = pages() - empty;
    // Room for about two and a half more files.
    const std::int64_t limit = pages() + per_file * 5 / 2;
    with_connection([&](sql::Connection& held) { return held.execute_batch(fmt::format("PRAGMA max_page_count = {}", limit)); });
    const json reply = run(names);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["importedCount"], 0);
    EXPECT_EQ(reply[c.count_key], c.counted);
    // The file that met the full disk says so in its own words; every other file gets the one cause.
    const json& errors = reply["errors"];
    ASSERT_EQ(errors.size(), 6u) << errors.dump();
    std::set<std::string> named;
    for (std::size_t k = 0; k + 1 < errors.size(); ++k) {
      const std::string text = errors[k];
      EXPECT_TRUE(text.ends_with(": database or disk is full")) << text;
      for (const std::string& name : names) {
        if (text == fmt::format(fmt::runtime(c.file_error), name)) named.insert(name);
      }
    }
    EXPECT_EQ(named.size(), 4u) << errors.dump();
    EXPECT_EQ(errors.back(), "Import stopped: database or disk is full");
    if (c.command == std::string("import_files")) {
      EXPECT_EQ(sink->events().back().second.dump(),
                R"({"current":5,"total":5,"currentFile":"","status":"complete","phase":"complete"})");
    } else {
      EXPECT_EQ(reply["error"], "Import stopped: database or disk is full");
    }
    // The neuron committed before stays, whole; nothing of the stopped run is left.
    EXPECT_EQ(value("SELECT group_concat(name) FROM neurons"), "kept");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id NOT IN (SELECT id FROM neurons)"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM vertices WHERE structure_id NOT IN (SELECT id FROM dendritic_structures)"), 0);
    EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
    // With room again the same files import.
    with_connection([&](sql::Connection& held) { return held.execute_batch("PRAGMA max_page_count = 1073741823"); });
    EXPECT_EQ(run(names)["importedCount"], 5);
  }
}

// A file named like a compartment keeps all its compartments: its whole tree takes the name "full".
TEST_F(ImportFiles, AFileNamedLikeACompartmentKeepsItAndBackslashesStay) {
  const fs::path folder = temp_ / "cells";
  write_text(folder / "axon.swc", kFourCompartmentSwc);
  write_text(folder / "x\\y.swc", kSmallSwc);
  auto ids = load(folder);
  const json reply = import({{"fileIds", {ids["axon"], ids["x\\y"]}}});
  EXPECT_EQ(reply, json::parse(R"({"success":true,"importedCount":2,"skippedCount":0,"errorCount":0,"errors":[]})"));
  EXPECT_EQ(value("SELECT group_concat(name, ',') FROM (SELECT s.name FROM dendritic_structures s JOIN neurons n ON "
                  "n.id = s.neuron_id WHERE n.name = 'axon' ORDER BY s.id)"),
            "full,soma,axon,basal,apical");
  EXPECT_EQ(value("SELECT group_concat(structure_type, ',') FROM (SELECT s.structure_type FROM dendritic_structures s "
                  "JOIN neurons n ON n.id = s.neuron_id WHERE n.name = 'axon' ORDER BY s.id)"),
            "full,soma,axon,basal_dendrite,apical_dendrite");
  EXPECT_EQ(value("SELECT group_concat(name, ',') FROM (SELECT s.name FROM dendritic_structures s JOIN neurons n ON "
                  "n.id = s.neuron_id WHERE n.name = 'x\\y' ORDER BY s.id)"),
            "x\\y,soma,basal");
  EXPECT_EQ(value("SELECT source_file FROM neurons WHERE name = 'x\\y'"), (folder / "x\\y.swc").string());
}

TEST_F(ImportFiles, RequestReadingAndMissingDatabase) {
  struct Case {
    json request;
    const char* error;
  };
  const Case cases[] = {
      {json::object(), "missing field `fileIds`"},
      {{{"fileIds", "a"}}, "invalid type: string \"a\", expected a sequence"},
      {{{"fileIds", {1}}}, "invalid type: integer `1`, expected a string"},
      {{{"fileIds", json::array()}, {"metadataOverrides", {{"x", {{"age", 3}}}}}},
       "invalid type: integer `3`, expected a string"},
      {{{"fileIds", json::array()}, {"globalMetadata", 5}}, "invalid type: integer `5`, expected struct ExtractedMetadata"},
      {json::array(), "invalid length 0, expected struct ImportFilesRequest with 3 elements"},
      {"text", "invalid type: string \"text\", expected struct ImportFilesRequest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_error("import_files", {{"request", c.request}}),
              std::string("invalid args `request` for command `import_files`: ") + c.error);
  }
  EXPECT_EQ(import(json::array({json::array(), nullptr, nullptr}))["success"], true);
  state_->directory.samples.poison();
  EXPECT_EQ(call_error("import_files", {{"request", {{"fileIds", json::array()}}}}), kPoisonedLock);
}

}  // namespace
}  // namespace selvane::desktop::testing
