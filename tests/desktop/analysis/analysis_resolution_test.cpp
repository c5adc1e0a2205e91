/*
 * Tests how analysis references become dendrites: vertex id texts parsed as decimal numbers or
 * hashed, compartment lists split and quoted, references of the form db:<neuron>[:<structure>]
 * resolved against a temporary database, file paths loaded with an optional compartment or merged:
 * list, and trees rebuilt from vertex and edge rows. The Resolution fixture points the database at
 * a fresh file in the test's temp directory before any helper runs, and most tests import
 * Neuron.swc first. Stored results are checked against compartments read straight from the same
 * file, and some tests edit stored rows to reach the fallback to the source file.
 */
#include "desktop/analysis/resolution.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "desktop/database/database_state.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

namespace m = selvane::morphology;
using nlohmann::json;

const fs::path kData = SELVANE_DATA_DIR;
const fs::path kNeuron = kData / "neurom" / "Neuron.swc";

// A decimal text, with or without a leading plus and leading zeros, is the number itself; a minus
// sign, an inner space, a hyphen or the empty text is hashed instead.
TEST(VertexIdText, DecimalTextsAreNumbersAndEveryOtherTextIsItsSipHash) {
  const struct {
    const char* text;
    m::VertexId id;
  } cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"12-7", 15787474668602346378ULL},
      {"12-5", 9444936557489021564ULL},
      {"-42", 7539696152478957741ULL},
      {"4 2", 2887985710781626755ULL},
      {"", 3476900567878811119ULL},
  };
  for (const auto& c : cases) EXPECT_TRUE(parse_vertex_id(c.text) == c.id) << c.text;

  // VertexId is at least 128 bits wide here: the largest accepted decimal, 2^128-1, has every bit
  // set.
  const m::VertexId max = ~m::VertexId{0};
  EXPECT_TRUE(parse_vertex_id("340282366920938463463374607431768211455") == max);
  // 2^128 and a 40-digit number do not fit: hashed, high half zero.
  for (const std::string text : {"340282366920938463463374607431768211456", "1234567890123456789012345678901234567890",
                                 "+", "-", "+-5"}) {
    const m::VertexId id = parse_vertex_id(text);
    // Texts that overflow or have no digits are hashed with siphash13 over the text followed by
    // one 0xFF byte.
    EXPECT_TRUE(id == siphash13(0, 0, text + '\xff')) << text;
    EXPECT_TRUE((id >> 64) == 0) << text;
  }
}

TEST(VertexIdText, SipHashAcrossWordBoundaries) {
  // Values of an independent SipHash-1-3 (zero keys) for inputs of 15, 16 and 17 bytes.
  std::string bytes;
  for (int k = 0; k < 16; ++k) bytes.push_back(static_cast<char>(k));
  EXPECT_EQ(siphash13(0, 0, bytes), 9904005486622393783ULL);
  // These texts are 15 and 16 characters long; with the appended 0xFF byte, the hashed inputs are
  // 16 and 17 bytes.
  EXPECT_TRUE(parse_vertex_id("0123456789abcde") == m::VertexId{9404616960125716016ULL});
  EXPECT_TRUE(parse_vertex_id("abcdefghijklmnop") == m::VertexId{3640388692721774702ULL});
}

TEST(CompartmentList, SplitsTrimsAndQuotes) {
  // Trimming also removes the no-break space after Apical and the lone em space, and empty pieces
  // between commas disappear.
  EXPECT_EQ(split_trimmed_nonempty(" Basal ,, \t,Apical\u00a0,\u2003", ','),
            (std::vector<std::string>{"Basal", "Apical"}));
  EXPECT_TRUE(split_trimmed_nonempty(" , ,", ',').empty());
  EXPECT_EQ(quoted_name_list({"Basal", "a\"b\\c", "x\ny"}), "[\"Basal\", \"a\\\"b\\\\c\", \"x\\ny\"]");
}

class Resolution : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Every helper below goes through db(), so the database path must be set before any of them
    // runs.
    ASSERT_TRUE(set_database_path(db(), temp_ / "r.db"));
  }
  std::expected<m::Dendrite, std::string> resolve(const std::string& path,
                                                  std::optional<std::string> compartment = std::nullopt) {
    return load_analysis_dendrite(path, compartment, db());
  }
  // When resolution unexpectedly succeeds, a failure is recorded and the empty text returned, so
  // the caller's comparison with a message fails as well.
  std::string failure(const std::string& path, std::optional<std::string> compartment = std::nullopt) {
    auto tree = resolve(path, compartment);
    EXPECT_FALSE(tree) << path;
    return tree ? "" : tree.error();
  }
  std::int64_t scalar(const std::string& query) {
    // The connection lock is held only while the single query runs.
    auto lock = get_connection(db());
    return count(lock->connection(), query);
  }
  void sql(const std::string& batch) {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock->connection().execute_batch(batch));
  }
  // Imports Neuron.swc; answers the neuron id.
  std::int64_t import_neuron() {
    json r = call("import_swc_files_to_db", {{"filePaths", json::array({kNeuron.string()})}});
    EXPECT_EQ(r["importedCount"], 1) << r;
    // Finds the neuron by its stored name, which is expected to be the file stem.
    return scalar("SELECT id FROM neurons WHERE name = 'Neuron'");
  }
  std::int64_t structure_of(std::int64_t neuron, const std::string& type) {
    // The type text is spliced into the SQL; callers pass only fixed structure type names.
    return scalar("SELECT id FROM dendritic_structures WHERE neuron_id = " + std::to_string(neuron) +
                  " AND structure_type = '" + type + "'");
  }
  // A failed resolution records its error and counts as 0 vertices, so the caller's size
  // comparison fails too.
  static std::size_t vertex_count(const std::expected<m::Dendrite, std::string>& tree) {
    EXPECT_TRUE(tree) << tree.error();
    return tree ? tree->vertices.size() : 0;
  }
  // Selects a compartment of the file's neuron through a pointer to member; both the neuron and
  // the compartment are dereferenced unchecked, so only compartments that Neuron.swc has are asked
  // for.
  static m::Dendrite file_part(std::optional<m::Dendrite> m::Neuron::*member) {
    auto neuron = m::neuron_from_swc_file(kNeuron);
    return *((*neuron).*member);
  }
};

TEST_F(Resolution, MalformedReferencesAndMergeListsAreRefused) {
  // The order of checks shows in the cases: db:x:y blames the structure while db:x:7 blames the
  // neuron, so a structure id is checked first; db:5 with "merged:" blames the list, so the merge
  // list is checked before the database is searched; a neuron number beyond int64 is refused, and
  // a plus sign is accepted.
  const struct {
    const char* path;
    const char* compartment;
    std::string error;
  } cases[] = {
      {"db:", nullptr, "Invalid neuron ID in db path"},
      {"db:x", nullptr, "Invalid neuron ID in db path"},
      {"db:+-1", nullptr, "Invalid neuron ID in db path"},
      {"db:99999999999999999999", nullptr, "Invalid neuron ID in db path"},
      {"db:5:", nullptr, "Invalid structure ID in db path"},
      {"db:x:y", nullptr, "Invalid structure ID in db path"},
      {"db:x:7", nullptr, "Invalid neuron ID in db path"},
      {"db:5", "merged:", "No compartment types specified for merge"},
      {"whatever.swc", "merged: , ,", "No compartment types specified for merge"},
      {"db:x", "merged:basal", "Invalid neuron ID in db path"},
      {"db:5", nullptr, "No full_tree/full structure found for neuron 5"},
      {"db:5:77", nullptr, "Structure not found"},
      {"db:+5", "Axon", "No axon structure found for neuron 5"},
      {"db:5", "merged:Basal, Apical", "No matching structures found for neuron 5 with types: [\"Basal\", \"Apical\"]"},
  };
  for (const auto& c : cases) {
    // A null compartment in the table stands for no compartment argument.
    const std::optional<std::string> compartment =
        c.compartment ? std::optional<std::string>(c.compartment) : std::nullopt;
    EXPECT_EQ(failure(c.path, compartment), c.error) << c.path;
  }
  // The prefix is case-sensitive, and short paths are file paths.
  EXPECT_EQ(failure("DB:5"), "Failed to load SWC file: I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(failure("db"), "Failed to load SWC file: I/O error: No such file or directory (os error 2)");
}

TEST_F(Resolution, FileMergesAppendCompartmentsInListOrder) {
  const m::Dendrite basal = file_part(&m::Neuron::basal_dendrite);
  const m::Dendrite apical = file_part(&m::Neuron::apical_dendrite);
  auto merged = resolve(kNeuron.string(), "merged:Basal, APICAL");
  ASSERT_TRUE(merged) << merged.error();
  // A merge concatenates the compartments' vertices in list order: the basal ones first, then the
  // apical ones, with name case ignored.
  ASSERT_EQ(merged->vertices.size(), basal.vertices.size() + apical.vertices.size());
  EXPECT_TRUE(merged->vertices.front().id == basal.vertices.front().id);
  EXPECT_TRUE(merged->vertices[basal.vertices.size()].id == apical.vertices.front().id);
  EXPECT_EQ(merged->edges.size(), basal.edges.size() + apical.edges.size());

  // A name given twice is added twice and an unknown name is skipped, as long as one name matches;
  // only when none matches is the merge refused.
  EXPECT_EQ(vertex_count(resolve(kNeuron.string(), "merged:basal,basal,unknown")), 2 * basal.vertices.size());
  EXPECT_EQ(failure(kNeuron.string(), "merged: Nothing ,\"x\""),
            "No matching compartments found for types: [\"Nothing\", \"\\\"x\\\"\"]");
  // A merge on a missing file reports the neuron load failure, not the SWC load failure that a
  // plain path gives.
  EXPECT_EQ(failure((kData / "none.swc").string(), "merged:basal"),
            "Failed to load neuron: I/O error: No such file or directory (os error 2)");
  // "merged" without a colon is one name, answered by the file's compartment loader.
  EXPECT_EQ(failure(kNeuron.string(), "merged"),
            "Unknown compartment type: 'merged'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite");
}

TEST_F(Resolution, StoredNeuronByNeuronAndStructureReference) {
  const std::int64_t n = import_neuron();
  const std::string ref = "db:" + std::to_string(n);
  const std::int64_t full = structure_of(n, "full");
  const std::int64_t axon = structure_of(n, "axon");
  const std::int64_t basal = structure_of(n, "basal_dendrite");
  auto file = m::load_swc_dendrite(kNeuron);

  auto whole = resolve(ref);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->vertices.size(), file->vertices.size());
  // Stored ids are hashes of "S-V"; positions, parents and path distances are those of the file.
  const std::string prefix = std::to_string(full) + "-";
  for (std::size_t k = 0; k < file->vertices.size(); ++k) {
    const m::Vertex& f = file->vertices[k];
    const m::Vertex& s = whole->vertices[k];
    // The whole reference reads the "full" structure, so each stored id is the hash of that
    // structure's row id, a hyphen and the file vertex's id text.
    ASSERT_TRUE(s.id == parse_vertex_id(prefix + m::vertex_id_to_string(f.id))) << k;
    EXPECT_EQ(s.x(), f.x());
    EXPECT_EQ(s.parent.has_value(), f.parent.has_value());
    // Path distances are compared with a tolerance rather than exactly.
    EXPECT_NEAR(*s.path_distance, *f.path_distance, 1e-9);
  }
  EXPECT_EQ(whole->edges.size(), file->edges.size());

  // The structure form with and without a compartment; a compartment structure ignores the name.
  EXPECT_EQ(vertex_count(resolve(ref + ":" + std::to_string(full))), file->vertices.size());
  const std::size_t axon_size = file_part(&m::Neuron::axon).vertices.size();
  const std::size_t basal_size = file_part(&m::Neuron::basal_dendrite).vertices.size();
  EXPECT_EQ(vertex_count(resolve(ref, "Axon")), axon_size);
  EXPECT_EQ(vertex_count(resolve(ref + ":" + std::to_string(full), "basal")), basal_size);
  EXPECT_EQ(vertex_count(resolve(ref + ":" + std::to_string(axon), "soma")), axon_size);
  // A third field after the structure id does not change the result.
  EXPECT_EQ(vertex_count(resolve(ref + ":" + std::to_string(basal) + ":9")), basal_size);
  // A name that no file's compartment takes is refused as a file refuses it.
  const std::string unknown = "Unknown compartment type: 'whole'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite";
  EXPECT_EQ(failure(ref, "whole"), unknown);
  EXPECT_EQ(failure(ref + ":" + std::to_string(full), "whole"), unknown);
  // The plural "Basal Dendrites" is taken as the basal compartment.
  EXPECT_EQ(vertex_count(resolve(ref, "Basal Dendrites")), basal_size);

  // Stored merges name their compartments as a file's merge does: through the table, in any case, a
  // compartment named twice coming twice, an unknown name skipped.
  const std::size_t apical_size = file_part(&m::Neuron::apical_dendrite).vertices.size();
  EXPECT_EQ(vertex_count(resolve(ref, "merged:Basal, Apical")), basal_size + apical_size);
  EXPECT_EQ(vertex_count(resolve(ref, "merged:axon, axon")), 2 * axon_size);
  EXPECT_EQ(failure(ref, "merged:dendrite"),
            "No matching structures found for neuron " + std::to_string(n) + " with types: [\"dendrite\"]");
}

TEST_F(Resolution, StoredNeuronWithOnlyFullAndAxonStructures) {
  const std::int64_t n = import_neuron();
  // Renaming soma and dendrite structures to 'other' leaves only the full and axon structures.
  sql("UPDATE dendritic_structures SET structure_type = 'other' WHERE structure_type IN ('soma', "
      "'basal_dendrite', 'apical_dendrite')");
  const std::string ref = "db:" + std::to_string(n);
  // The whole reference still resolves through the 'full' structure.
  EXPECT_EQ(vertex_count(resolve(ref)), m::load_swc_dendrite(kNeuron)->vertices.size());
  sql("UPDATE dendritic_structures SET structure_type = 'full_tree' WHERE structure_type = 'other'");
  // A "full_tree" structure now comes first: the first of them is chosen (the soma's rows).
  EXPECT_EQ(vertex_count(resolve(ref)), file_part(&m::Neuron::soma).vertices.size());
}

TEST_F(Resolution, StructureWithoutRowsFallsBackToItsSourceFile) {
  const std::int64_t n = import_neuron();
  const std::int64_t basal = structure_of(n, "basal_dendrite");
  const std::int64_t full = structure_of(n, "full");
  // Foreign keys are turned off only around the deletes, so the structures stay while their vertex
  // and edge rows go.
  sql("PRAGMA foreign_keys = OFF; DELETE FROM edges WHERE structure_id IN (" + std::to_string(basal) + ", " +
      std::to_string(full) + "); DELETE FROM vertices WHERE structure_id IN (" + std::to_string(basal) + ", " +
      std::to_string(full) + "); PRAGMA foreign_keys = ON;");

  // A structure without rows is read from the neuron's source file instead; its vertices keep the
  // file's own ids, not hashed "S-V" texts.
  auto from_file = load_dendrite_from_db(db(), basal);
  ASSERT_TRUE(from_file) << from_file.error();
  const m::Dendrite expected = file_part(&m::Neuron::basal_dendrite);
  ASSERT_EQ(from_file->vertices.size(), expected.vertices.size());
  for (std::size_t k = 0; k < expected.vertices.size(); ++k) {
    EXPECT_TRUE(from_file->vertices[k].id == expected.vertices[k].id);  // the file's own ids
  }
  // The whole neuron also falls back once its full structure has no rows.
  EXPECT_EQ(vertex_count(resolve("db:" + std::to_string(n))), m::load_swc_dendrite(kNeuron)->vertices.size());

  // A structure of a type that no file's compartment gives.
  sql("INSERT INTO dendritic_structures (neuron_id, name, structure_type, num_vertices) VALUES (" +
      std::to_string(n) + ", 'spine', 'spine', 3)");
  const std::int64_t spine = structure_of(n, "spine");
  // The fallback finds compartments by structure type, so a type no file compartment has cannot be
  // read.
  EXPECT_EQ(load_dendrite_from_db(db(), spine).error(), "Compartment 'spine' not found in source file");
  // A source path that no longer exists gives the same message as having no source path at all.
  sql("UPDATE neurons SET source_file = '/nowhere/Neuron.swc'");
  EXPECT_EQ(load_dendrite_from_db(db(), basal).error(), "No source SWC file available for fallback loading");
  sql("UPDATE neurons SET source_file = NULL");
  EXPECT_EQ(load_dendrite_from_db(db(), full).error(), "No source SWC file available for fallback loading");
}

// Rows: parent texts that are row ids, decimal numbers, or neither, in any order.
TEST(RowBuilders, ParentsResolveAmongAllRowsWhateverTheirOrder) {
  const auto row = [](const char* id, double x, std::optional<std::string> parent) {
    VertexRecord r;
    r.id = id;
    r.x = x;
    r.parent_id = std::move(parent);
    return r;
  };
  const auto edge = [](const char* a, const char* b) {
    EdgeRecord e;
    e.vertex1_id = a;
    e.vertex2_id = b;
    return e;
  };
  // The child rows come before their parent's row.
  const std::vector<VertexRecord> rows = {row("3-2", 1, "3-1"), row("3-3", 2, "3-2"), row("3-1", 0, std::nullopt),
                                          row("3-4", 5, "7"), row("3-5", 6, "elsewhere")};
  // The third edge names "3-9", which no row has.
  const std::vector<EdgeRecord> edges = {edge("3-1", "3-2"), edge("3-2", "3-3"), edge("3-3", "3-9")};

  // Both builders must agree on every check in the loop; they differ only for an unresolvable
  // parent text.
  const m::Dendrite general = build_dendrite_from_rows(rows, edges);
  const m::Dendrite structure = build_dendrite_from_structure_rows(rows, edges);
  for (const m::Dendrite* tree : {&general, &structure}) {
    ASSERT_EQ(tree->vertices.size(), 5u);
    EXPECT_TRUE(tree->vertices[0].parent == parse_vertex_id("3-1"));
    EXPECT_TRUE(tree->vertices[1].parent == parse_vertex_id("3-2"));
    EXPECT_FALSE(tree->vertices[2].parent.has_value());
    EXPECT_TRUE(tree->vertices[3].parent == m::VertexId{7});  // a decimal text is an id
    EXPECT_EQ(tree->vertices[2].children->size(), 1u);
    // "3-2" has its parent "3-1" and its child "3-3", so its degree is 2.
    EXPECT_EQ(tree->vertices[0].degree, 2u);
    // The path distance of "3-3" adds the x steps 0 to 1 and 1 to 2: 1 + 1 = 2.
    EXPECT_DOUBLE_EQ(*tree->vertices[1].path_distance, 2.0);
    ASSERT_EQ(tree->edges.size(), 2u);  // the edge to a missing row is dropped
    EXPECT_DOUBLE_EQ((*tree->edges[0].complement_quadric)[4], 1.0);
    EXPECT_DOUBLE_EQ((*tree->edges[0].direction_quadric)[0], 1.0);
  }
  // A parent text that names no row and is not decimal: a root for the general builder only.
  EXPECT_FALSE(general.vertices[4].parent.has_value());
  EXPECT_FALSE(general.vertices[4].degree.has_value());
  EXPECT_TRUE(structure.vertices[4].parent == parse_vertex_id("elsewhere"));
}

}  // namespace
}  // namespace selvane::desktop::testing
