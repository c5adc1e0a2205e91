// ASC loading, file-format detection, the feature record and the CSV export.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../database_test_support.h"
#include "analysis/features.h"
#include "desktop/analysis/resolution.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

namespace m = selvane::morphology;
using nlohmann::json;

// Drives the desktop command layer through the fixture's call helpers. Each reply is checked
// against fixed text, or against the analysis and morphology libraries called directly on the same
// file. Small inputs are written as literal text into the fixture's temporary folder, while real
// cells come from the data tree under kData. The CSV tests read the exported file back line by
// line. The failure tests then list the target folder to show that nothing partial is left behind.
const fs::path kData = SELVANE_DATA_DIR;

// Adds to DatabaseTest helpers that turn literal text into input files inside temp_ and reduce a
// loaded structure to its parent chain.
class AnalysisFiles : public DatabaseTest {
 protected:
  // Writes text under name inside temp_ and returns the full path as a string, ready to pass as a
  // command argument.
  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = temp_ / name;
    write_text(path, text);
    return path.string();
  }
  // Every ASC snippet is written to the same cell.asc and loaded through the load_asc_structure
  // command; the reply comes back as json.
  json asc(const std::string& text) { return call("load_asc_structure", {{"ascPath", file("cell.asc", text)}}); }
  // Lists each vertex's parentId in vertex order, writing "-" for a null parent, so a whole tree
  // compares as one vector; for example, two roots with two children of vertex 1 give {-, 1, 1,
  // -}.
  static std::vector<std::string> parents(const json& data) {
    std::vector<std::string> out;
    for (const json& v : data["vertices"]) out.push_back(v["parentId"].is_null() ? "-" : v["parentId"].get<std::string>());
    return out;
  }
};

TEST_F(AnalysisFiles, AscPointLinesBranchesAndHeaders) {
  // Points outside any branch all hang from the stack's bottom: three roots.
  json three = asc("(\"Dendrite\"\n(1 0 0 2)\n(2 0 0 2)\n(3 0 0 2)\n");
  EXPECT_EQ(parents(three), (std::vector<std::string>{"-", "-", "-"}));
  // The fourth number is a diameter: 2 gives a radius of 1.0.
  EXPECT_EQ(three["vertices"][0]["radius"], 1.0);

  // CRLF line ends and a leading comment are accepted. Both points inside the parentheses hang
  // from vertex 1, and the point after the branch closes is a new root, so vertex 1 has two
  // children and the tree has two edges.
  json branched = asc("; comment\r\n(0 0 0 1)\r\n(\r\n(1 0 0 1)\r\n(2 0 0 1)\r\n)\r\n(3 0 0 1)\r\n");
  EXPECT_EQ(parents(branched), (std::vector<std::string>{"-", "1", "1", "-"}));
  EXPECT_EQ(branched["edges"].size(), 2u);
  EXPECT_EQ(branched["vertices"][0]["nChildren"], 2);

  // "((" and "|" are point lines that hold no point; "(|" opens a branch; a closing parenthesis
  // with a comment behind it closes nothing.
  json odd = asc("(0 0 0 1)\n((\n(|\n|\n(1 0 0 1)\n) ; end\n(2 0 0 1)\n(3 0 0 1)  ; note\n");
  // Only three vertices result, because "(3 0 0 1)  ; note" is dropped like any point line with a
  // trailing comment. Since ") ; end" leaves the branch open, (2 0 0 1) still hangs from vertex 1.
  EXPECT_EQ(parents(odd), (std::vector<std::string>{"-", "1", "1"}));

  const struct {
    const char* text;
    std::string error;
  } failures[] = {
      {"; only comments\n(\"CellBody\"\n(Dendrite)\n", "Failed to load ASC file: Parse error: No valid points found in ASC file"},
      {"(1 2 3 4) ; trailing\n", "Failed to load ASC file: Parse error: No valid points found in ASC file"},
      {"(1 2 3 4)\n\xff\xfe\n", "Failed to load ASC file: I/O error: stream did not contain valid UTF-8"},
      // A number that is no finite number names its line; so do coordinates too far apart to measure.
      {"; cell\n(1 2 3 4)\n(1, NaN, 3, 4)\n",
       "Failed to load ASC file: Parse error: Error parsing line 3: (1, NaN, 3, 4) - Parse error: y is not a finite "
       "number"},
      {"(1 2 -inf 4)\n", "Failed to load ASC file: Parse error: Error parsing line 1: (1 2 -inf 4) - Parse error: z "
                         "is not a finite number"},
      {"(1 2 3 1e999)\n", "Failed to load ASC file: Parse error: Error parsing line 1: (1 2 3 1e999) - Parse error: "
                          "diameter is not a finite number"},
      {"(0 0 0 1)\n(\n(1e200 0 0 1)\n)\n", "Failed to load ASC file: Parse error: Error parsing line 3: coordinates "
                                             "too large: the lengths measured from them exceed the largest number"},
  };
  for (const auto& f : failures) {
    // Every case reuses the name bad.asc.
    EXPECT_EQ(call_error("load_asc_structure", {{"ascPath", file("bad.asc", f.text)}}), f.error);
  }
  // A missing file reports the operating system's error text after the I/O prefix.
  EXPECT_EQ(call_error("load_asc_structure", {{"ascPath", (temp_ / "none.asc").string()}}),
            "Failed to load ASC file: I/O error: No such file or directory (os error 2)");

  // Every real ASC file either loads or answers the one error prefix.
  for (const auto& entry : fs::recursive_directory_iterator(kData)) {
    // Only files with the exact extension ".asc" are tried; everything else in the data tree is
    // skipped.
    if (entry.path().extension() != ".asc") continue;
    // call_command hands back the Reply whether or not the command succeeded, so the loop can
    // accept either outcome.
    const desktop::Reply reply = call_command(*state_, "load_asc_structure", {{"ascPath", entry.path().string()}});
    if (!reply.ok) {
      // rfind with position 0 is a starts-with test: it finds the prefix only at offset 0.
      EXPECT_EQ(reply.body.rfind("Failed to load ASC file: ", 0), 0u) << reply.body;
    }
  }
  // One known file must really load, so the loop above cannot pass with every file failing.
  const json real = call("load_asc_structure", {{"ascPath", (kData / "neurom" / "bio_neuron-000.asc").string()}});
  EXPECT_GT(real["vertices"].size(), 1000u);
}

// The extension decides first, in any letter case, even for a path that does not exist. Otherwise
// the first non-space character of the first line picks the format. A blank first line, unreadable
// bytes, a missing file or a folder all give Unknown.
TEST_F(AnalysisFiles, FileFormatByNameThenFirstLine) {
  const struct {
    std::string path;
    const char* format;
  } cases[] = {
      {(temp_ / "missing" / "CELL.SWC").string(), "Swc"},
      {"a.Asc", "NeurolucidaAsc"},
      {"x.JSON", "Json"},
      {file("cell.txt", "  1 1 0 0 0 1 -1\n"), "Swc"},
      {file("comment.txt", "# comment\n"), "Swc"},
      {file("brace.dat", "{\"a\": 1}"), "Json"},
      {file("bracket.dat", "[1]"), "Json"},
      {file("quote.dat", "\"CellBody\"\n"), "NeurolucidaAsc"},
      {file("paren.dat", "(Dendrite)\n"), "NeurolucidaAsc"},
      {file("empty.dat", ""), "Unknown"},
      {file("blank.dat", "   \n1 1 0 0 0 1 -1\n"), "Unknown"},
      {file("x.dat", "x 1 2\n"), "Unknown"},
      {file("binary.dat", "\xff\n"), "Unknown"},
      {(temp_ / "none.dat").string(), "Unknown"},
      {temp_.string(), "Unknown"},
  };
  // The path is streamed into a failing expectation so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(call("detect_file_format", {{"filePath", c.path}}), c.format) << c.path;
}

TEST_F(AnalysisFiles, FeatureRecordEqualsTheLibraryVector) {
  const fs::path path = kData / "neurom" / "Neuron.swc";
  // ordered_json keeps the reply's key order, so the positions of keys can be checked below.
  const nlohmann::ordered_json r =
      nlohmann::ordered_json::parse(call_command(*state_, "extract_morphology_features", {{"swcPath", path.string()}}).body);
  auto tree = m::load_swc_dendrite(path);
  auto features = analysis::extract_feature_vector(*tree, analysis_centre(*tree));
  const auto values = analysis::feature_values(*features);
  ASSERT_EQ(r["featureVector"].size(), 31u);
  // Exact equality: each of the 31 values must match the library's value bit for bit after the
  // JSON round trip.
  for (std::size_t k = 0; k < 31; ++k) EXPECT_EQ(r["featureVector"][k].get<double>(), values[k]) << k;
  EXPECT_EQ(r["featureNames"].get<std::vector<std::string>>(), analysis::feature_names());
  EXPECT_EQ(r["nVertices"], features->n_vertices);
  EXPECT_EQ(r["shollEnclosingRadius"].get<double>(), features->sholl_enclosing_radius);
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  // The record has 22 keys, with nVertices first and persistenceMax twentieth.
  EXPECT_EQ(keys.size(), 22u);
  EXPECT_EQ(keys.front(), "nVertices");
  EXPECT_EQ(keys[19], "persistenceMax");

  // One compartment alone, and the compartment loader's refusal.
  const json soma = call("extract_morphology_features", {{"swcPath", path.string()}, {"compartment", "soma"}});
  // With compartment soma, the count equals the soma vertices of the same file loaded by the
  // morphology library.
  EXPECT_EQ(soma["nVertices"], m::neuron_from_swc_file(path)->soma->vertices.size());
  // The lowercase name 'leg' is refused, and the message lists the accepted names.
  EXPECT_EQ(call_error("extract_morphology_features", {{"swcPath", path.string()}, {"compartment", "leg"}}),
            "Unknown compartment type: 'leg'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite");
}

// Sample ids 7, 9 and 12 with parents -1, 7 and 9 form a chain that the export renumbers 1 to 3.
// From (0,0,0) to (3,4,0) is 5 and on to (3,4,0.1) is 0.1, giving a total_length of 5.1 and path
// distances of 0, 5 and 5.1.
constexpr const char* kThreeSamples = "7 1 0 0 0 1 -1\n9 3 3 4 0 1 7\n12 3 3 4 0.1 1 9\n";

TEST_F(AnalysisFiles, CsvLayoutOfAThreeVertexFile) {
  const std::string swc = file("three.swc", kThreeSamples);
  const std::string out = (temp_ / "out.csv").string();
  // Old content is written first, so the expected 41 lines show that the export replaces an
  // existing file.
  write_text(out, "old content\n");
  EXPECT_EQ(call("export_to_csv", {{"swcPath", swc}, {"outputPath", out}}), true);
  const std::string text = read_text(out);
  std::vector<std::string> lines;
  // The split requires a newline after every line, so output without a final newline fails the
  // ASSERT.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], "# Morphological Summary");
  EXPECT_EQ(lines[1], "# Source: " + swc);
  // For a plain file the neuron is named by the file stem, "three".
  EXPECT_EQ(lines[2], "# Neuron: three");
  EXPECT_EQ(lines[3], "feature,value");
  EXPECT_EQ(lines[4], "n_vertices,3");
  EXPECT_EQ(lines[9], "total_length,5.1");
  EXPECT_EQ(lines[35], "");
  EXPECT_EQ(lines[36], "# Vertex Data");
  EXPECT_EQ(lines[37], "id,x,y,z,is_root,is_leaf,is_branch_point,path_distance,degree");
  // degree counts neighbours: the root and the leaf have one and the middle vertex two, so no
  // vertex is a branch point.
  EXPECT_EQ(lines[38], "1,0.000000,0.000000,0.000000,true,false,false,0.000000,1");
  EXPECT_EQ(lines[39], "2,3.000000,4.000000,0.000000,false,false,false,5.000000,2");
  EXPECT_EQ(lines[40], "3,3.000000,4.000000,0.100000,false,true,false,5.100000,1");
}

// A stored neuron is exported under a reference ("db:7:12"), which says nothing once the file has
// left the database: the file names the neuron as it is stored.
TEST_F(AnalysisFiles, CsvOfAStoredNeuronNamesIt) {
  ASSERT_TRUE(set_database_path(db(), temp_ / "cells.db"));
  const std::string swc = file("three.swc", kThreeSamples);
  ASSERT_EQ(call("import_swc_files_to_db", {{"filePaths", json::array({swc})}})["importedCount"], 1);
  std::int64_t neuron = 0;
  std::int64_t structure = 0;
  {
    // The connection lock lives only in this block and is released before the export commands run.
    auto lock = get_connection(db());
    // The stored name contains a comma and still appears unquoted in the header comment line.
    ASSERT_TRUE(lock->connection().execute_batch("UPDATE neurons SET name = 'L5 pyramidal, slice 2'"));
    neuron = count(lock->connection(), "SELECT id FROM neurons");
    structure =
        count(lock->connection(), "SELECT id FROM dendritic_structures WHERE structure_type = 'full'");
  }
  const std::string out = (temp_ / "stored.csv").string();
  for (const std::string& source :
       {fmt::format("db:{}", neuron), fmt::format("db:{}:{}", neuron, structure)}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(call("export_to_csv", {{"swcPath", source}, {"outputPath", out}}), true);
    const std::string text = read_text(out);
    // Only the header before "feature,value" is compared; it must carry the stored name, not the
    // reference.
    EXPECT_EQ(text.substr(0, text.find("feature,value")),
              "# Morphological Summary\n# Source: " + source + "\n# Neuron: L5 pyramidal, slice 2\n");
  }
}

TEST_F(AnalysisFiles, CsvFailuresLeaveNoPartialFile) {
  const std::string swc = (kData / "neurom" / "simple.swc").string();
  EXPECT_EQ(call_error("export_to_csv", {{"swcPath", swc}, {"outputPath", (temp_ / "no" / "x.csv").string()}}),
            "Failed to create file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp_ / "no"));
  // The target is a folder: nothing replaces it and no temporary file stays behind.
  fs::create_directories(temp_ / "dest" / "target" / "inside");
  const std::string error =
      call_error("export_to_csv", {{"swcPath", swc}, {"outputPath", (temp_ / "dest" / "target").string()}});
  EXPECT_EQ(error.rfind("Failed to create file: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(temp_ / "dest" / "target" / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp_ / "dest")) ++entries;
  // Only "target" stays in dest, so no temporary file is left after the failure.
  EXPECT_EQ(entries, 1u);
  // The malformed reference "db:x" fails, and y.csv is never created.
  EXPECT_EQ(call_error("export_to_csv", {{"swcPath", "db:x"}, {"outputPath", (temp_ / "y.csv").string()}}),
            "Invalid neuron ID in db path");
  EXPECT_FALSE(fs::exists(temp_ / "y.csv"));
}

}  // namespace
}  // namespace selvane::desktop::testing
