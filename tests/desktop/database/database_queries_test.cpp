/*
 * Tests of the database query functions, each run against its own freshly initialised file opened
 * in SetUp. The fixture's helpers build records with only the fields a test needs and insert them
 * through the same query functions under test. The tests check round trips, constraint errors
 * reported as SQLite's own messages, deletes that reach related tables, whole-batch rollback on a
 * failing row, replace-by-key upserts and nested transactions. Several tests assert through the
 * `text` and `count` helpers, which run raw SQL beside the functions under test.
 */
#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/schema.h"
#include "desktop/database/transaction.h"
#include "desktop/database/tree_queries.h"
#include "morphology/tree.h"

namespace selvane::desktop::testing {
namespace {

class DatabaseQueries : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    auto opened = init_database((temp_ / "q.db").string());
    ASSERT_TRUE(opened) << opened.error();
    c_ = std::make_unique<sql::Connection>(std::move(*opened));
  }
  // The connection is reset before the base TearDown runs, so the file is closed while the base
  // class still has it.
  void TearDown() override {
    c_.reset();
    DatabaseTest::TearDown();
  }
  // Inserts a neuron with only its name and active flag set and returns the new row's id,
  // dereferencing the result without a check.
  std::int64_t neuron(const std::string& name, bool active = true) {
    NeuronRecord r;
    r.name = name;
    r.is_active = active;
    return *insert_neuron(*c_, r);
  }
  std::int64_t structure(std::int64_t neuron_id, const std::string& name) {
    return *insert_structure(*c_, new_structure_record(neuron_id, name));
  }
  // Vertex ids in these tests follow "<structure id>-<n>", as in "5-1", and x is set to 1 so the
  // row is not all zeros.
  static VertexRecord vertex(std::int64_t s, const std::string& id, std::optional<std::string> parent) {
    VertexRecord v;
    v.id = id;
    v.structure_id = s;
    v.x = 1;
    v.parent_id = std::move(parent);
    return v;
  }
  // Every matrix cell gets `v`, so a test can tell which of two upserts won by reading any single
  // cell.
  static QuadricMatrixRecord quadric(const std::string& type, const std::string& id, double v = 1.0) {
    QuadricMatrixRecord q;
    q.entity_type = type;
    q.entity_id = id;
    q.matrix.fill(v);
    return q;
  }
  std::unique_ptr<sql::Connection> c_;
};

TEST_F(DatabaseQueries, NeuronRoundTripAndLookups) {
  NeuronRecord r;
  r.name = "cell";
  r.species = "Mouse";
  r.source_file = "C:\\data\\cell.swc";
  r.metadata = R"({"age":"P14"})";
  auto id = insert_neuron(*c_, r);
  ASSERT_TRUE(id) << id.error();
  auto back = get_neuron(*c_, *id);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->species, "Mouse");
  EXPECT_EQ((*back)->source_file, "C:\\data\\cell.swc");
  EXPECT_TRUE((*back)->date_imported.has_value());
  // An unknown id is a successful lookup that yields nullopt, not an error.
  EXPECT_EQ(*get_neuron(*c_, 999), std::nullopt);

  // A second insert of the name fails and leaves the first row.
  NeuronRecord twin = r;
  twin.species = "Rat";
  auto again = insert_neuron(*c_, twin);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "UNIQUE constraint failed: neurons.name");
  EXPECT_EQ((*get_neuron(*c_, *id))->species, "Mouse");

  // An inactive neuron is not counted by name but is found by find_inactive_neuron_id, and
  // list_neurons still returns it (two rows here).
  std::int64_t hidden = neuron("hidden", false);
  EXPECT_FALSE(*count_active_neurons_by_name(*c_, "hidden"));
  EXPECT_EQ(*find_inactive_neuron_id(*c_, "hidden"), hidden);
  EXPECT_TRUE(*count_active_neurons_by_name(*c_, "cell"));
  EXPECT_EQ(list_neurons(*c_)->size(), 2u);

  NeuronRecord changed = **get_neuron(*c_, hidden);
  changed.is_active = true;
  changed.brain_region = "CA1";
  ASSERT_TRUE(update_neuron(*c_, changed));
  EXPECT_EQ((*get_neuron(*c_, hidden))->brain_region, "CA1");
  // With no id the update matches no row; it still succeeds, and the stored region stays "CA1".
  NeuronRecord no_id = changed;
  no_id.id.reset();
  no_id.brain_region = "elsewhere";
  ASSERT_TRUE(update_neuron(*c_, no_id));  // updates nothing, fails nothing
  EXPECT_EQ((*get_neuron(*c_, hidden))->brain_region, "CA1");
}

TEST_F(DatabaseQueries, EmptyDatabaseListsNothingAndRowTypeErrorsFailTheList) {
  EXPECT_TRUE(list_neurons(*c_)->empty());
  // SQLite keeps 'many' as text in the num_vertices column, and reading that row fails the whole
  // list rather than skipping the row.
  ASSERT_TRUE(c_->execute_batch(
      "INSERT INTO neurons (name, is_active) VALUES ('a', 1); "
      "INSERT INTO dendritic_structures (neuron_id, name, num_vertices) VALUES (1, 'x', 'many');"));
  auto listed = list_structures(*c_, 1);
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().find("Invalid column type Text at index: 5"), std::string::npos) << listed.error();
}

TEST_F(DatabaseQueries, NewStructureRecordStoresDefaults) {
  std::int64_t n = neuron("n");
  std::int64_t s = structure(n, "full");
  auto back = *get_structure(*c_, s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->num_vertices, 0);
  EXPECT_EQ(back->color, "#4682b4");
  EXPECT_TRUE(back->is_visible);
  EXPECT_FALSE(back->structure_type.has_value());
  EXPECT_EQ(*get_structure(*c_, 12345), std::nullopt);
  // A second structure with the same neuron and name breaks the unique pair (neuron_id, name).
  auto dup = insert_structure(*c_, new_structure_record(n, "full"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(),
            "UNIQUE constraint failed: dendritic_structures.neuron_id, dendritic_structures.name");
  EXPECT_FALSE(insert_structure(*c_, new_structure_record(777, "orphan")));  // foreign key
}

TEST_F(DatabaseQueries, DeleteNeuronTakesStructures3And12ButNot31) {
  ASSERT_TRUE(c_->execute_batch(R"SQL(
    INSERT INTO neurons (id, name) VALUES (1, 'target'), (2, 'other');
    INSERT INTO dendritic_structures (id, neuron_id, name) VALUES (3, 1, 'full'), (12, 1, 'soma'), (31, 2, 'full');
    INSERT INTO vertices (id, structure_id, x, y, z) VALUES ('3-7', 3, 0, 0, 0), ('12-7', 12, 0, 0, 0),
      ('12-8', 12, 1, 0, 0), ('31-2', 31, 0, 0, 0);
    INSERT INTO edges (structure_id, vertex1_id, vertex2_id) VALUES (12, '12-7', '12-8');
    INSERT INTO quadric_matrices (entity_type, entity_id) VALUES ('vertex', '3-7'), ('edge', '12-7-8'),
      ('vertex', '31-2'), ('structure_node', '3'), ('structure_edge', '12'), ('structure_node', '31');
    INSERT INTO visualization_states (id, name, plot_type, active_structures) VALUES (1, 'v', 'hexplot', '[]');
    INSERT INTO plot_interactions (viz_state_id, structure_id, vertex_id) VALUES (1, 12, '12-7'), (1, 31, NULL);
    INSERT INTO persistent_quadrics (structure_id, time_step) VALUES (3, 1.0), (31, 1.0);
    INSERT INTO path_persistent_quadrics (structure_id, path_index, path_depth, criterion, time_step)
      VALUES (12, 0, 0, 'length', 1.0);
    INSERT INTO analysis_results (structure_id, analysis_type) VALUES (3, 'morphology_class');
  )SQL"));
  // Ids are chosen so that a prefix match would go wrong. Quadric rows for "3-7", "12-7-8",
  // structure_node "3" and structure_edge "12" belong to neuron 1 and must go. "31-2" and
  // structure_node "31" start with "3" but belong to neuron 2, and they are the only rows that may
  // remain.
  auto deleted = delete_neuron(*c_, 1);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(text(*c_,
                 "SELECT group_concat(entity_type || ':' || entity_id, ',') FROM "
                 "(SELECT * FROM quadric_matrices ORDER BY id)"),
            "vertex:31-2,structure_node:31");
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM neurons"), 1);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM dendritic_structures WHERE id IN (3, 12)"), 0);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM vertices"), 1);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM edges"), 0);
  // The row that survives is the interaction on structure 31; the one on structure 12 is gone with
  // its structure.
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM plot_interactions"), 1);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM persistent_quadrics"), 1);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM path_persistent_quadrics"), 0);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM analysis_results"), 0);
  // Unknown ids delete nothing and fail nothing.
  EXPECT_TRUE(delete_neuron(*c_, 999));
}

TEST_F(DatabaseQueries, DeleteNeuronWithManyStructuresAndFailureRollsBack) {
  std::int64_t n = neuron("big");
  ASSERT_TRUE(c_->execute_batch("BEGIN"));
  // One explicit transaction keeps 1500 inserts from each committing on their own. The delete must
  // then remove every one of them.
  for (int i = 0; i < 1500; ++i) structure(n, "s" + std::to_string(i));
  ASSERT_TRUE(c_->execute_batch("COMMIT"));
  ASSERT_TRUE(delete_neuron(*c_, n));
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM dendritic_structures"), 0);

  // A failing statement inside the transaction leaves everything in place.
  std::int64_t kept = neuron("kept");
  std::int64_t s = structure(kept, "full");
  ASSERT_TRUE(insert_vertices(*c_, {vertex(s, std::to_string(s) + "-1", std::nullopt)}));
  // With the table gone, a statement partway through delete_neuron fails. The counts below show
  // that the earlier steps were undone as well.
  ASSERT_TRUE(c_->execute_batch("DROP TABLE plot_interactions"));
  auto failed = delete_neuron(*c_, kept);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: plot_interactions");
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM neurons WHERE name = 'kept'"), 1);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM vertices"), 1);
  // Autocommit being back on shows that the failed delete left no transaction open.
  EXPECT_TRUE(c_->is_autocommit());
}

TEST_F(DatabaseQueries, VertexBulkInsertDefersParentsAndRollsBackOnMissingOnes) {
  std::int64_t s = structure(neuron("n"), "full");
  std::string p = std::to_string(s) + "-";
  // The child comes before its parent in the batch, so the parent check can only pass if it is
  // made once the whole batch is in.
  ASSERT_TRUE(insert_vertices(*c_, {vertex(s, p + "2", p + "1"), vertex(s, p + "1", std::nullopt)}));
  EXPECT_EQ(get_vertices(*c_, s)->size(), 2u);
  // The first vertex is valid and the second names a missing parent. The whole batch is rolled
  // back, so the count stays 2.
  auto bad = insert_vertices(*c_, {vertex(s, p + "3", p + "1"), vertex(s, p + "4", p + "99")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(get_vertices(*c_, s)->size(), 2u);
  EXPECT_TRUE(insert_vertices(*c_, {}));

  EdgeRecord good{std::nullopt, s, p + "1", p + "2", 1.0};
  EdgeRecord dangling{std::nullopt, s, p + "1", p + "55", 1.0};
  // One dangling edge fails the batch, and the valid edge beside it is not kept either.
  auto edges = insert_edges(*c_, {good, dangling});
  ASSERT_FALSE(edges);
  EXPECT_TRUE(get_edges(*c_, s)->empty());
  ASSERT_TRUE(insert_edges(*c_, {good}));
  auto back = get_edges(*c_, s);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].vertex2_id, p + "2");
  EXPECT_EQ((*back)[0].length, 1.0);
}

TEST_F(DatabaseQueries, QuadricRowsReplaceAndStructureRowsMatchExactly) {
  auto first = upsert_quadric_matrix(*c_, quadric("vertex", "5-3", 1.0));
  auto second = upsert_quadric_matrix(*c_, quadric("vertex", "5-3", 2.0));
  ASSERT_TRUE(first && second);
  // The second upsert gets a larger id. The row is replaced rather than updated in place, and only
  // one row remains for the key.
  EXPECT_GT(*second, *first);
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM quadric_matrices WHERE entity_id = '5-3'"), 1);
  EXPECT_EQ(text(*c_, "SELECT CAST(matrix_11 AS TEXT) FROM quadric_matrices WHERE entity_id = '5-3'"), "2.0");

  auto node = quadric("structure_node", "12");
  node.eigenvalue_1 = 3.0;
  node.eigenvalue_2 = 2.0;
  node.eigenvalue_3 = 1.0;
  ASSERT_TRUE(upsert_quadric_matrix(*c_, node));
  ASSERT_TRUE(upsert_quadric_matrix(*c_, quadric("structure_edge", "12")));
  // Entity id "123" must not be taken as structure 12's; it appears only in the full list.
  ASSERT_TRUE(upsert_quadric_matrix(*c_, quadric("structure_node", "123")));
  auto rows = get_structure_quadrics(*c_, 12);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Rows for a structure come back with structure_edge before structure_node. Eigenvalues left
  // unset read back as empty.
  EXPECT_EQ((*rows)[0].entity_type, "structure_edge");
  EXPECT_EQ((*rows)[1].entity_type, "structure_node");
  EXPECT_EQ((*rows)[1].eigenvalue_1, 3.0);
  EXPECT_FALSE((*rows)[0].eigenvalue_1.has_value());
  EXPECT_TRUE(get_structure_quadrics(*c_, 99)->empty());
  auto all = list_structure_quadrics(*c_);
  ASSERT_EQ(all->size(), 3u);
  // The full list runs "12", "12", "123", so rows are sorted by entity id as text.
  EXPECT_EQ((*all)[0].entity_id, "12");
  EXPECT_EQ((*all)[2].entity_id, "123");

  // One NULL matrix cell makes the row unreadable, and the whole list fails.
  ASSERT_TRUE(c_->execute_batch("UPDATE quadric_matrices SET matrix_22 = NULL WHERE entity_id = '123'"));
  EXPECT_FALSE(list_structure_quadrics(*c_));
}

TEST_F(DatabaseQueries, EvolvingQuadricRowsReplaceByKeyAndDeleteOnlyDirection) {
  std::int64_t s = structure(neuron("n"), "full");
  morphology::Mat3 m{};
  m[0] = 1;
  auto a = new_persistent_quadric_complement(s, 1.0, m);
  auto b = a;
  b.matrix[0] = 5;
  b.eigenvalue_1 = 5;
  // a and b share structure, time step and mode, so b replaces a and keeps 5.0. The direction row
  // has a different key, which gives two rows.
  ASSERT_TRUE(insert_persistent_quadrics(*c_, {a, b, new_persistent_quadric_direction(s, 1.0, m)}));
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM persistent_quadrics"), 2);
  EXPECT_EQ(
      text(*c_, "SELECT CAST(matrix_00 AS TEXT) FROM persistent_quadrics WHERE quadric_mode = 'complement'"),
      "5.0");
  // Reading through kPersistentQuadricColumns checks that the shared column list and
  // persistent_quadric_from_row agree.
  auto st = c_->prepare(std::string("SELECT ") + kPersistentQuadricColumns +
                        " FROM persistent_quadrics ORDER BY id");
  ASSERT_TRUE(st && *st->step());
  auto row = persistent_quadric_from_row(*st);
  ASSERT_TRUE(row) << row.error();

  PathPersistentQuadricRecord p;
  p.structure_id = s;
  p.criterion = "length";
  p.time_step = 1.0;
  p.quadric_mode = "direction";
  auto q = p;
  q.quadric_mode = "complement";
  q.source_compartment = "basal";
  ASSERT_TRUE(insert_path_persistent_quadrics(*c_, {p, q}));
  // Of the two rows for criterion "length", only the direction row is deleted, and the complement
  // row with its source compartment is left.
  ASSERT_TRUE(delete_path_persistent_quadrics(*c_, s, "length"));
  auto pst =
      c_->prepare(std::string("SELECT ") + kPathPersistentQuadricColumns + " FROM path_persistent_quadrics");
  ASSERT_TRUE(pst && *pst->step());
  auto left = path_persistent_quadric_from_row(*pst);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->quadric_mode, "complement");
  EXPECT_EQ(left->source_compartment, "basal");
  EXPECT_FALSE(*pst->step());
}

TEST_F(DatabaseQueries, NestedTransactionsUndoOnlyTheirOwnPart) {
  auto outer = sql::Transaction::begin(*c_);
  ASSERT_TRUE(outer);
  // Only the outermost begin opens a real transaction; a begin inside it becomes a savepoint.
  EXPECT_FALSE(outer->is_savepoint());
  neuron("kept");
  {
    auto inner = sql::Transaction::begin(*c_);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->is_savepoint());
    neuron("undone");
  }  // dropped without commit
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(text(*c_, "SELECT group_concat(name) FROM neurons"), "kept");
  {
    // A top-level transaction dropped without commit rolls back, so "gone" is not stored and the
    // count stays 1.
    auto dropped = sql::Transaction::begin(*c_);
    neuron("gone");
  }
  EXPECT_EQ(count(*c_, "SELECT COUNT(*) FROM neurons"), 1);
  EXPECT_TRUE(c_->is_autocommit());
}

TEST_F(DatabaseQueries, VertexDataFromATree) {
  morphology::Vertex v;
  v.id = 7;
  // A lone vertex has no parent and no children, so it is both root and leaf, and its numeric id 7
  // becomes the string "7".
  std::vector<VertexData> data = vertex_data_from_dendrite({v});
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].id, "7");
  EXPECT_TRUE(data[0].is_root);
  EXPECT_TRUE(data[0].is_leaf);
  EXPECT_EQ(data[0].n_children, 0u);
  EXPECT_FALSE(data[0].parent_id.has_value());
}

}  // namespace
}  // namespace selvane::desktop::testing
