/*
 * Tests the neuron database commands: listing, finding and resolving duplicate names, metadata
 * edits, single and bulk deletion, deletion killed by a signal, cancelled or blocked by another
 * writer, relocation of moved source files, and indexing of files by name. The fixture builds on
 * MaintenanceTest, points it at a fresh cells.db in the test's temporary directory, and adds
 * helpers that insert a neuron row and read one back directly, bypassing the commands. Most tests
 * check both a command's answer and the rows left behind, and many also check the unsaved-changes
 * flag: writes set it, while calls that change nothing leave it clear.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

#include "../maintenance_test_support.h"
#include "../stall_test_support.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database_commands/neuron_commands.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

class NeuronCommands : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    // Each test starts on its own new database file.
    use_database(temp_ / "cells.db");
  }

  // Inserts a bare row with no structures. Any column passed as nullopt is left unset. A failed
  // insert is thrown as an exception so the test stops right there.
  std::int64_t add_neuron(const std::string& name, std::optional<std::string> metadata = std::nullopt,
                          std::optional<std::string> source = std::nullopt,
                          std::optional<std::string> brain_region = std::nullopt) {
    return with_connection([&](sql::Connection& c) {
      NeuronRecord r;
      r.name = name;
      r.metadata = std::move(metadata);
      r.source_file = std::move(source);
      r.brain_region = std::move(brain_region);
      auto id = insert_neuron(c, r);
      if (!id) throw std::runtime_error(id.error());
      return *id;
    });
  }
  // Assumes the read succeeds and that the row exists.
  NeuronRecord neuron(std::int64_t id) {
    return with_connection([&](sql::Connection& c) { return **get_neuron(c, id); });
  }
};

TEST_F(NeuronCommands, ListingOfAnEmptyDatabase) {
  EXPECT_EQ(
      call("list_neurons_db"),
      json::parse(R"({"success":true,"neurons":[],"totalNeurons":0,"totalStructures":0,"error":null})"));
}

TEST_F(NeuronCommands, ListingReadsMetadataEntriesAndResolvesSourceFiles) {
  // The one imported cell, which has real structures; every hand-added row below has none.
  ASSERT_EQ(import_as({{"cell", "neurom/Neuron.swc"}})["importedCount"], 1);
  // A file moved beside the database is found by its name.
  write_text(temp_ / "moved.swc", "1 1 0 0 0 1 -1\n");
  struct Case {
    std::string name;
    std::optional<std::string> metadata, source;
    json cell_type, strain, age, source_file;
    bool exists;
  };
  // Metadata that is not JSON or not an object gives no entries. Only string values surface, so
  // age 30 and the null cell_type read as null. A missing source path is reported as it is. A
  // Windows path whose file name, moved.swc, lies beside the database resolves to that file.
  const std::vector<Case> cases{
      {"not_json", "{oops", std::nullopt, nullptr, nullptr, nullptr, nullptr, false},
      {"array", R"(["cell_type"])", "/gone/away.swc", nullptr, nullptr, nullptr, "/gone/away.swc", false},
      {"typed", R"({"age":30,"strain":"C57","cell_type":null})", R"(D:\old\moved.swc)", nullptr, "C57",
       nullptr, (temp_ / "moved.swc").string(), true},
      {"plain", R"({"cell_type":"Pyramidal","strain":"B6","age":"P14"})", std::nullopt, "Pyramidal", "B6",
       "P14", nullptr, false},
      {"none", std::nullopt, std::nullopt, nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const Case& k : cases) add_neuron(k.name, k.metadata, k.source);

  json listing = call("list_neurons_db");
  // The five cases plus the imported cell.
  EXPECT_EQ(listing["totalNeurons"], cases.size() + 1);
  std::map<std::string, json> by_name;
  for (const json& n : listing["neurons"]) by_name[n["name"]] = n;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const json& n = by_name.at(k.name);
    EXPECT_EQ(n["cellType"], k.cell_type);
    EXPECT_EQ(n["strain"], k.strain);
    EXPECT_EQ(n["age"], k.age);
    EXPECT_EQ(n["sourceFile"], k.source_file);
    EXPECT_EQ(n["sourceFileExists"], k.exists);
    EXPECT_EQ(n["numStructures"], 0);
    EXPECT_EQ(n.contains("metadata"), k.metadata.has_value());
    if (k.metadata) {
      // The raw metadata text is passed through unchanged wherever any is stored.
      EXPECT_EQ(n["metadata"], *k.metadata);
    }
  }
  const json& cell = by_name.at("cell");
  // The whole tree and every compartment count, so the sums count stored rows.
  json structures = call("get_neuron_structures", {{"neuronId", cell["id"]}});
  // Totals over every structure of the cell, the whole tree and compartments alike.
  std::int64_t vertices = 0, edges = 0;
  for (const json& s : structures) {
    vertices += s["numVertices"].get<std::int64_t>();
    edges += s["numEdges"].get<std::int64_t>();
  }
  EXPECT_EQ(cell["numStructures"], structures.size());
  EXPECT_EQ(cell["totalVertices"], vertices);
  EXPECT_EQ(cell["totalEdges"], edges);
  // The size of the cell counts the whole tree once, never its compartments' copies of it.
  const auto whole = std::find_if(structures.begin(), structures.end(),
                                  [](const json& s) { return s["structureType"] == "full"; });
  ASSERT_NE(whole, structures.end());
  EXPECT_EQ(cell["wholeTreeVertices"], (*whole)["numVertices"]);
  // The compartments hold copies of the tree's vertices, so the whole tree alone is smaller than
  // the sum.
  EXPECT_LT(cell["wholeTreeVertices"].get<std::int64_t>(), vertices);
  // The front case, "not_json", has no structures, so its whole tree counts 0.
  EXPECT_EQ(by_name.at(cases.front().name)["wholeTreeVertices"], 0);
  // Only the imported cell has structures, so the database total equals the cell's own count.
  EXPECT_EQ(listing["totalStructures"], structures.size());
  EXPECT_EQ(cell["sourceFileExists"], true);
}

TEST_F(NeuronCommands, DuplicatesOfAnOldTableAreGroupedAndResolvedByRowsDeleted) {
  // A neurons table made before names were unique stays without the rule.
  use_database(temp_ / "old.db");
  {
    auto c = sql::Connection::open((temp_ / "old.db").string());
    ASSERT_TRUE(c);
    // The rows get ids 1 to 6: three rows named "x", one "X", and two "y". "X" differs only in
    // case and is not grouped with "x".
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE neurons (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, species TEXT, "
        "brain_region TEXT, source_file TEXT, date_imported TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
        "metadata TEXT, "
        "is_active INTEGER NOT NULL DEFAULT 1, CHECK (is_active IN (0, 1)));"
        "INSERT INTO neurons (name, is_active, date_imported) VALUES ('x', 0, '2024-01-01 00:00:00');"
        "INSERT INTO neurons (name, is_active, date_imported, species) VALUES ('x', 1, '2024-01-02 "
        "00:00:00', 'rat');"
        "INSERT INTO neurons (name, is_active, date_imported) VALUES ('x', 1, '2024-01-03 00:00:00');"
        "INSERT INTO neurons (name) VALUES ('X');"
        "INSERT INTO neurons (name, date_imported) VALUES ('y', '2024-01-01 00:00:00');"
        "INSERT INTO neurons (name, date_imported) VALUES ('y', '2024-01-02 00:00:00');"));
  }
  json check = call("check_duplicate_neurons");
  EXPECT_EQ(check["success"], true);
  // Each group counts all its rows but one: (3 - 1) + (2 - 1) = 3.
  EXPECT_EQ(check["totalDuplicates"], 3);
  ASSERT_EQ(check["duplicateGroups"].size(), 2u);
  EXPECT_EQ(check["duplicateGroups"][0]["name"], "x");
  std::vector<std::int64_t> x_order;
  for (const json& n : check["duplicateGroups"][0]["neurons"]) x_order.push_back(n["id"]);
  // The group lists its rows in the reverse of insertion order.
  EXPECT_EQ(x_order, (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(check["duplicateGroups"][0]["neurons"][1],
            json::parse(R"({"id":2,"isActive":true,"dateImported":"2024-01-02 00:00:00","sourceFile":null,)"
                        R"("species":"rat","brainRegion":null})"));
  EXPECT_EQ(check["duplicateGroups"][1]["name"], "y");

  // Nothing to delete: the flag stays as it was.
  EXPECT_EQ(call("resolve_duplicate_neurons", {{"keepNeuronIds", {3}}, {"deleteNeuronIds", json::array()}}),
            0);
  EXPECT_FALSE(has_unsaved_changes(db()));
  // 3 is kept although listed for deletion; 99 names no neuron and 1 is listed twice: two rows go.
  EXPECT_EQ(
      call("resolve_duplicate_neurons", {{"keepNeuronIds", {3, 5}}, {"deleteNeuronIds", {1, 2, 3, 99, 1}}}),
      2);
  EXPECT_TRUE(has_unsaved_changes(db()));
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM neurons WHERE name = 'x'"), 1);
    return 0;
  });
  // "y" keeps both its rows, since neither 5 nor 6 was listed for deletion, so 2 - 1 = 1 duplicate
  // remains.
  EXPECT_EQ(call("check_duplicate_neurons")["totalDuplicates"], 1);
}

TEST_F(NeuronCommands, NoDuplicatesUnderTheUniqueRule) {
  add_neuron("x");
  EXPECT_EQ(call("check_duplicate_neurons"),
            json::parse(R"({"success":true,"duplicateGroups":[],"totalDuplicates":0})"));
}

TEST_F(NeuronCommands, MetadataEditsSetAndRemoveEntries) {
  // Starts with a "notes" entry in the JSON and a brain region in its own column.
  const std::int64_t id = add_neuron("n", R"({"notes":"x"})", std::nullopt, "CA1");
  EXPECT_EQ(
      call("update_neuron_metadata",
           {{"neuronId", id},
            {"metadata", {{"species", "Mouse"}, {"brain_region", nullptr}, {"cell_type", "Pyramidal"}}}}),
      true);
  NeuronRecord r = neuron(id);
  EXPECT_EQ(r.species, "Mouse");
  EXPECT_EQ(r.brain_region, std::nullopt);
  EXPECT_EQ(r.metadata, R"({"cell_type":"Pyramidal","notes":"x"})");

  // Only a name: neither the name nor anything else changes; absent columns stay as they are.
  call("update_neuron_metadata", {{"neuronId", id}, {"metadata", {{"name", "renamed"}}}});
  EXPECT_EQ(neuron(id), r);

  // An empty species is a value; an empty entry removes the entry, as null does.
  call("update_neuron_metadata",
       {{"neuronId", id}, {"metadata", {{"species", ""}, {"cell_type", ""}, {"notes", nullptr}}}});
  r = neuron(id);
  EXPECT_EQ(r.species, "");
  // Removing both entries leaves an empty object, which is stored as no metadata at all.
  EXPECT_EQ(r.metadata, std::nullopt);

  // A stored text that is no object is replaced; stored entries keep their JSON type.
  const std::int64_t array = add_neuron("array", R"(["a"])");
  call("update_neuron_metadata", {{"neuronId", array}, {"metadata", {{"age", "P14"}}}});
  EXPECT_EQ(neuron(array).metadata, R"({"age":"P14"})");
  const std::int64_t typed = add_neuron("typed", R"({"weight":30,"z":[1]})");
  call("update_neuron_metadata", {{"neuronId", typed}, {"metadata", {{"age", "P14"}}}});
  EXPECT_EQ(neuron(typed).metadata, R"({"age":"P14","weight":30,"z":[1]})");

  // Rejected at the argument stage: values must be strings or null.
  EXPECT_EQ(call_error("update_neuron_metadata", {{"neuronId", 999}, {"metadata", json::object()}}),
            "Neuron not found");
  EXPECT_EQ(
      call_error("update_neuron_metadata", {{"neuronId", id}, {"metadata", {{"age", 30}}}}),
      "invalid args `metadata` for command `update_neuron_metadata`: invalid type: integer `30`, expected a "
      "string");
  // None of these edits marks the database as having unsaved changes.
  EXPECT_FALSE(has_unsaved_changes(db()));
}

TEST_F(NeuronCommands, DeletionsCountTheNeuronsActuallyDeleted) {
  ASSERT_EQ(import_as({{"a", "neurom/simple.swc"},
                       {"b", "neurom/Neuron.swc"},
                       {"c", "neurom/point_soma.swc"}})["importedCount"],
            3);
  auto [a, b, c] = with_connection([&](sql::Connection& conn) {
    return std::tuple{neuron_id(conn, "a"), neuron_id(conn, "b"), neuron_id(conn, "c")};
  });
  const NeuronRows c_rows = with_connection([&](sql::Connection& conn) { return rows_of(conn, c); });
  ASSERT_TRUE(call("clear_database_changes") == nullptr);

  EXPECT_EQ(call("bulk_delete_neurons_from_db", {{"neuronIds", json::array()}}), 0);
  // Only the ids that exist are counted: 4242 names no neuron, so the answer is 2.
  EXPECT_EQ(call("bulk_delete_neurons_from_db", {{"neuronIds", {a, b, 4242}}}), 2);
  with_connection([&](sql::Connection& conn) {
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM neurons"), 1);
    EXPECT_EQ(rows_of(conn, c), c_rows);
    // Nothing stays behind of the deleted neurons, the structures' own quadric rows included.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM dendritic_structures"), c_rows.structures);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM vertices"), c_rows.vertices);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM quadric_matrices"), c_rows.quadrics);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM persistent_quadrics"), c_rows.persistent);
    return 0;
  });
  // The bulk deletion leaves the flag clear.
  EXPECT_FALSE(has_unsaved_changes(db()));

  EXPECT_EQ(call("delete_neuron_from_db", {{"neuronId", 4242}}), true);
  // c was the last neuron, so no vertex rows remain.
  EXPECT_EQ(call("delete_neuron_from_db", {{"neuronId", c}}), true);
  with_connection([&](sql::Connection& conn) {
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM vertices"), 0);
    return 0;
  });
}

// A bulk deletion killed part-way, while it deletes vertex rows or while the neurons' deletion takes
// their evolving quadrics with it, leaves a sound database with every neuron and all its rows.
TEST_F(NeuronCommands, ABulkDeletionKilledPartWayDeletesNothing) {
  struct Case {
    const char* table;
    int stall_at;  // the row of that table whose deletion stops the child
  };
  // The child creates this file once it stalls at the chosen row; the parent waits for it.
  const fs::path marker = temp_ / "stalled";
  for (const Case& k : {Case{"vertices", 300}, Case{"persistent_quadrics", 20}}) {
    SCOPED_TRACE(k.table);
    // A marker left by the previous case would make the parent kill the new child too early.
    fs::remove(marker);
    // Each case uses its own database file, so the first case's leftovers cannot affect the
    // second.
    const fs::path path = temp_ / (std::string(k.table) + ".db");
    use_database(path);
    ASSERT_EQ(import_as({{"a", "neurom/simple.swc"}, {"b", "neurom/Neuron.swc"}})["importedCount"], 2);
    const auto [a, b] = with_connection([&](sql::Connection& c) {
      return std::pair{neuron_id(c, "a"), neuron_id(c, "b")};
    });
    const auto before = with_connection([&](sql::Connection& c) {
      return std::pair{rows_of(c, a), rows_of(c, b)};
    });
    use_database(path);  // the child opens a connection of its own
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Installs a trigger that halts the child at that row of that table, partway through the
      // deletion.
      stall_child_at_row(db(), marker, k.stall_at, std::string("AFTER DELETE ON ") + k.table);
      (void)call("bulk_delete_neurons_from_db", {{"neuronIds", {a, b}}});
      ::_exit(5);
    }
    // The child is killed while it is stalled, so it never reaches _exit.
    ASSERT_TRUE(kill_when_stalled(child, marker)) << "the child never reached the row";

    use_database(path);
    with_connection([&](sql::Connection& c) {
      EXPECT_EQ(text(c, "PRAGMA integrity_check"), "ok");
      // Every row of both neurons is back, so the killed deletion was rolled back as one unit.
      EXPECT_EQ(rows_of(c, a), before.first);
      EXPECT_EQ(rows_of(c, b), before.second);
      return 0;
    });
  }
}

TEST_F(NeuronCommands, ACancelledBulkDeletionDeletesNothing) {
  ASSERT_EQ(import_as({{"a", "neurom/simple.swc"}})["importedCount"], 1);
  const std::int64_t a = with_connection([&](sql::Connection& conn) { return neuron_id(conn, "a"); });
  // A command cancelled before it starts deletes nothing and answers 0.
  EXPECT_EQ(call_cancelled_at_start("bulk_delete_neurons_from_db", {{"neuronIds", {a}}}), 0);
  with_connection([&](sql::Connection& conn) {
    // The four structures of a are still there.
    EXPECT_EQ(rows_of(conn, a).structures, 4);
    return 0;
  });
}

// Another connection (another process's import) holds the write lock: every command that writes waits
// for it in the busy handler and then succeeds. The deletions read before their first write; in a
// transaction that did not take the lock at its start they answered "database is locked" at once.
TEST_F(NeuronCommands, WritesWaitForAnotherWriterAndSucceed) {
  ASSERT_EQ(import_as({{"a", "neurom/simple.swc"},
                       {"b", "neurom/Neuron.swc"},
                       {"c", "neurom/simple.swc"}})["importedCount"],
            3);
  auto [a, b, c] = with_connection([&](sql::Connection& conn) {
    return std::tuple{neuron_id(conn, "a"), neuron_id(conn, "b"), neuron_id(conn, "c")};
  });
  const std::vector<std::pair<std::string, json>> commands{
      {"delete_neuron_from_db", {{"neuronId", a}}},
      {"bulk_delete_neurons_from_db", {{"neuronIds", {b}}}},
      {"update_neuron_metadata", {{"neuronId", c}, {"metadata", {{"strain", "B6"}}}}},
      {"recompute_evolving_quadrics", {{"force", true}, {"criterion", "length"}}},
  };
  int k = 0;
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    auto writer = sql::Connection::open((temp_ / "cells.db").string());
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->execute_batch("BEGIN IMMEDIATE; INSERT INTO neurons (name) VALUES ('other" +
                                      std::to_string(++k) + "');"));
    // The count from before the call, so the loop below can tell when this command begins to wait.
    const std::uint64_t waits_before = sql::busy_waits_begun();
    std::atomic<bool> finished{false};
    desktop::Reply reply;
    ::testing::internal::CaptureStdout();
    // name and args are copied into the thread, so it does not depend on the loop's bindings.
    std::thread worker([&, name = name, args = args] {
      reply = invoke(name, args, nullptr);
      finished = true;
    });
    // The other writer finishes once the command is seen waiting for it (or at once when it is not).
    while (!finished && sql::busy_waits_begun() == waits_before) std::this_thread::yield();
    ASSERT_TRUE(writer->execute_batch("COMMIT;"));
    worker.join();
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reply.ok) << reply.body;
  }
  with_connection([&](sql::Connection& conn) {
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM neurons WHERE name IN ('a', 'b')"), 0);
    EXPECT_EQ(text(conn, "SELECT metadata FROM neurons WHERE name = 'c'"), R"({"strain":"B6"})");
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM neurons WHERE name LIKE 'other%'"), 4);
    // The forced recompute wrote quadrics despite having had to wait.
    EXPECT_GT(count(conn, "SELECT COUNT(*) FROM path_persistent_quadrics"), 0);
    return 0;
  });
}

TEST_F(NeuronCommands, RelocationRepointsMissingFilesByName) {
  const fs::path base = temp_ / "new";
  write_text(base / "cell7.swc", "1 1 0 0 0 1 -1\n");
  write_text(base / "sub" / "deep.swc", "1 1 0 0 0 1 -1\n");
  write_text(temp_ / "here.swc", "1 1 0 0 0 1 -1\n");
  add_neuron("cell7", std::nullopt, R"(D:\old\cells\cell7.swc)");
  // Same name as cell7 but with an upper-case extension; the test expects it to stay unresolved.
  add_neuron("upper", std::nullopt, R"(D:\old\cells\cell7.SWC)");
  // deep.swc lies in a subdirectory, so only a recursive search finds it.
  add_neuron("deep", std::nullopt, "/old/deep.swc");
  add_neuron("here", std::nullopt, (temp_ / "here.swc").string());
  // Has no source file. It counts toward the total but is neither resolved nor unresolved.
  add_neuron("nothing");

  json flat = call("relocate_source_files", {{"newBaseDirectory", base.string()}, {"recursive", false}});
  // Fails as a whole while any source stays unresolved.
  EXPECT_EQ(flat["success"], false);
  // cell7 and "here" resolve; "here" needs no move since its file is already in place.
  EXPECT_EQ(flat["resolvedCount"], 2);
  // Of the two, only cell7 had moved: "here" was in place.
  EXPECT_EQ(flat["relocatedCount"], 1);
  EXPECT_EQ(flat["unresolvedCount"], 2);
  EXPECT_EQ(flat["totalCount"], 5);
  std::vector<std::string> unresolved = flat["unresolvedNames"];
  std::sort(unresolved.begin(), unresolved.end());
  EXPECT_EQ(unresolved, (std::vector<std::string>{"deep", "upper"}));
  EXPECT_EQ(flat["error"], nullptr);
  with_connection([&](sql::Connection& c) {
    EXPECT_EQ(text(c, "SELECT source_file FROM neurons WHERE name = 'cell7'"), (base / "cell7.swc").string());
    return 0;
  });
  EXPECT_TRUE(has_unsaved_changes(db()));

  ASSERT_TRUE(clear_unsaved_changes(db()));
  // recursive is left out here, and deep.swc is found, so leaving it out searches subdirectories.
  json deep = call("relocate_source_files", {{"newBaseDirectory", base.string()}});
  EXPECT_EQ(deep["resolvedCount"], 3);
  // Only deep moved this time; cell7 already points at its new path.
  EXPECT_EQ(deep["relocatedCount"], 1);
  EXPECT_EQ(deep["unresolvedNames"], json::array({"upper"}));
  EXPECT_TRUE(has_unsaved_changes(db()));

  // Nothing left to move: nothing changes, so nothing is left to save.
  ASSERT_TRUE(clear_unsaved_changes(db()));
  json again = call("relocate_source_files", {{"newBaseDirectory", base.string()}});
  EXPECT_EQ(again["resolvedCount"], 3);
  EXPECT_EQ(again["relocatedCount"], 0);
  EXPECT_FALSE(has_unsaved_changes(db()));

  // Neither a path that does not exist nor a path to a file is accepted as the new base; both give
  // zero counts and the same error.
  for (const fs::path& unusable : {temp_ / "missing", temp_ / "here.swc"}) {
    EXPECT_EQ(call("relocate_source_files", {{"newBaseDirectory", unusable.string()}}),
              json::parse(R"({"success":false,"resolvedCount":0,"relocatedCount":0,"unresolvedCount":0,"totalCount":0,)"
                          R"("unresolvedNames":[],"error":"Directory does not exist"})"));
  }
}

TEST_F(NeuronCommands, IndexingKeepsTheLastFileOfANameAndSkipsOtherExtensions) {
  write_text(temp_ / "idx" / "a.swc", "");
  write_text(temp_ / "idx" / "b.SwC", "");
  // A file named only ".swc", together with c.txt, is expected to stay out of the index.
  write_text(temp_ / "idx" / ".swc", "");
  write_text(temp_ / "idx" / "c.txt", "");
  write_text(temp_ / "idx" / "one" / "two" / "d.swc", "");
  // The link points at a directory that is already inside the tree.
  fs::create_directory_symlink(temp_ / "idx" / "one", temp_ / "idx" / "link");
  std::unordered_map<std::string, fs::path> index;
  index_files_by_name(temp_ / "idx", true, index);
  // Three names are indexed: a.swc, b.SwC and d.swc. The mixed-case extension still counts.
  EXPECT_EQ(index.size(), 3u);
  // The entry for d.swc holds the path through "one", not the path through the link.
  EXPECT_EQ(index.at("d.swc"), temp_ / "idx" / "one" / "two" / "d.swc");
  EXPECT_TRUE(index.contains("b.SwC"));
  index.clear();
  // A directory that does not exist adds nothing and raises no error.
  index_files_by_name(temp_ / "nowhere", true, index);
  EXPECT_TRUE(index.empty());
}

}  // namespace
}  // namespace selvane::desktop::testing
