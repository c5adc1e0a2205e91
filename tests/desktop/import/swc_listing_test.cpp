// list_swc_files and analyse_swc_file on small fixture files.
#include <cmath>

#include <gtest/gtest.h>

#include "../import_test_support.h"
#include "../maintenance_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

class SwcListing : public AppTest {};

TEST_F(SwcListing, ListsByExtensionSortedByBytes) {
  const fs::path top = temp_ / "list";
  for (const char* name : {"a.SWC", "b.swc", "c.swcx", "d.txt", ".swc", "x.swc.bak", "Zeta.swc", "s.swc", "sa.swc"})
    write_text(top / name, kSmallSwc);
  write_text(top / "s" / "e.swc", kSmallSwc);
  write_text(top / "s" / "deep" / "f.swc", kSmallSwc);
  fs::create_directory_symlink(top, top / "s" / "loop");  // a cycle: the listing still ends
  fs::create_directory(top / "folder.swc");               // a folder is no file

  // Only names ending in ".swc", in any case, are listed; c.swcx, x.swc.bak, the bare ".swc" and
  // the folder folder.swc are left out. Sorting by bytes puts "Zeta.swc" before "a.SWC" and
  // "s.swc" before "sa.swc".
  EXPECT_EQ(expect_answer(*state_, "list_swc_files", {{"directoryPath", top.string()}}),
            json({"Zeta.swc", "a.SWC", "b.swc", "s.swc", "sa.swc"}));
  EXPECT_EQ(expect_answer(*state_, "list_swc_files", {{"directoryPath", top.string()}, {"includeSubdirectories", nullptr}}),
            json({"Zeta.swc", "a.SWC", "b.swc", "s.swc", "sa.swc"}));
  // '/' sorts after '.' and before 'a', so "s/deep/f.swc" and "s/e.swc" fall between "s.swc" and
  // "sa.swc". The loop link adds no second copy of anything.
  EXPECT_EQ(expect_answer(*state_, "list_swc_files", {{"directoryPath", top.string()}, {"includeSubdirectories", true}}),
            json({"Zeta.swc", "a.SWC", "b.swc", "s.swc", "s/deep/f.swc", "s/e.swc", "sa.swc"}));

  fs::create_directory(temp_ / "empty");
  EXPECT_EQ(expect_answer(*state_, "list_swc_files", {{"directoryPath", (temp_ / "empty").string()}}), json::array());
  // Unlike load_directory, which answers with a failure reply, list_swc_files fails the command
  // for a missing folder or a file path.
  EXPECT_EQ(expect_error(*state_, "list_swc_files", {{"directoryPath", (temp_ / "missing").string()}}),
            "Directory does not exist");
  EXPECT_EQ(expect_error(*state_, "list_swc_files", {{"directoryPath", (top / "b.swc").string()}}),
            "Path is not a directory");
}

class AnalyseSwc : public AppTest {
 protected:
  json analyse(const std::string& text) {
    const fs::path file = temp_ / "one.swc";
    // Every call overwrites the same one.swc, so each analyse() sees only its own text.
    write_text(file, text);
    return expect_answer(*state_, "analyse_swc_file", {{"filePath", file.string()}});
  }
};

TEST_F(AnalyseSwc, OneSampleFile) {
  // With a single vertex, it is both root and leaf. The bounds collapse to a point, the diagonal
  // is 0.0, and the edge and quadric statistics are null.
  EXPECT_EQ(analyse("1 1 2 3 4 1 -1\n"),
            json::parse(R"({"rootNodes":1,"branchPoints":0,"leafNodes":1,"selfIntersections":0,)"
            R"("bounds":{"minX":2.0,"maxX":2.0,"minY":3.0,"maxY":3.0,"minZ":4.0,"maxZ":4.0},"boundingDiagonal":0.0,)"
            R"("edgeStats":null,"nodeQuadric":null,"edgeQuadric":null,"compartments":[{"name":"Soma","vertices":1,"edges":0}]})"));
}

TEST_F(AnalyseSwc, CountsIntersectionsBoundsStatsAndCompartments) {
  // Two crossing edges (no shared vertex) under one root: (0,0,0)-(2,0,0) and (1,-1,0)-(1,1,0).
  const json crossing = analyse(
      "1 3 -5 -5 0 1 -1\n2 3 0 0 0 1 1\n3 3 2 0 0 1 2\n4 4 1 -1 0 1 1\n5 4 1 1 0 1 4\n");
  EXPECT_EQ(crossing["rootNodes"], 1);
  EXPECT_EQ(crossing["branchPoints"], 1);
  EXPECT_EQ(crossing["leafNodes"], 2);
  EXPECT_EQ(crossing["selfIntersections"], 1);
  // The points are 1 (-5,-5,0), 2 (0,0,0), 3 (2,0,0), 4 (1,-1,0) and 5 (1,1,0). Vertex 1 has two
  // children, making it the branch point, and 3 and 5 are the leaves.
  EXPECT_EQ(crossing["bounds"], json::parse(R"({"minX":-5,"maxX":2,"minY":-5,"maxY":1,"minZ":0,"maxZ":0})"));
  // The box spans 7 in x, 6 in y and 0 in z, so the diagonal is sqrt(49 + 36).
  EXPECT_DOUBLE_EQ(crossing["boundingDiagonal"].get<double>(), std::sqrt(49.0 + 36.0));
  EXPECT_DOUBLE_EQ(crossing["edgeStats"]["min"].get<double>(), 2.0);
  // The edges are 1-2 = sqrt(25+25), 2-3 = 2, 1-4 over (6,4,0) = sqrt(52) and 4-5 = 2. That gives
  // min 2 and max sqrt(52).
  const double to_1 = std::sqrt(50.0), to_4 = std::sqrt(36.0 + 16.0);
  EXPECT_DOUBLE_EQ(crossing["edgeStats"]["total"].get<double>(), to_1 + 2.0 + to_4 + 2.0);
  EXPECT_DOUBLE_EQ(crossing["edgeStats"]["max"].get<double>(), to_4);
  EXPECT_DOUBLE_EQ(crossing["edgeStats"]["mean"].get<double>(), (to_1 + 2.0 + to_4 + 2.0) / 4);
  // Types 3 and 4 name the compartments. Each gets 2 edges and 3 vertices, so root 1, the start of
  // edge 1-4, is counted in the apical compartment as well as in the basal one.
  EXPECT_EQ(crossing["compartments"], json::parse(R"([{"name":"Basal Dendrite","vertices":3,"edges":2},)"
                                                  R"({"name":"Apical Dendrite","vertices":3,"edges":2}])"));
  ASSERT_TRUE(crossing["edgeQuadric"].is_object());
  const json& q = crossing["edgeQuadric"];
  EXPECT_NEAR(q["ev1"].get<double>() + q["ev2"].get<double>() + q["ev3"].get<double>(), 1.0, 1e-12);
  EXPECT_NEAR(q["planarity"].get<double>(), q["ev1"].get<double>() - q["ev2"].get<double>(), 1e-12);
  EXPECT_NEAR(q["linearity"].get<double>(), q["ev2"].get<double>() - q["ev3"].get<double>(), 1e-12);

  // Meeting at a shared vertex counts nothing; s = 0.5 and t = 1 exactly is inside (inclusive bounds).
  EXPECT_EQ(analyse("1 3 0 0 0 1 -1\n2 3 2 0 0 1 1\n3 3 1 1 0 1 1\n")["selfIntersections"], 0);
  EXPECT_EQ(analyse("1 3 0 0 0 1 -1\n2 3 2 0 0 1 1\n3 3 1 1 0 1 -1\n4 3 1 0 0 1 3\n")["selfIntersections"], 1);
  // Parallel edges 0.005 apart: den is 0.
  EXPECT_EQ(analyse("1 3 0 0 0 1 -1\n2 3 2 0 0 1 1\n3 3 0 0.005 0 1 -1\n4 3 2 0.005 0 1 3\n")["selfIntersections"], 0);
}

TEST_F(AnalyseSwc, Failures) {
  const fs::path missing = temp_ / "missing.swc";
  // A missing file fails as an I/O error and a malformed one as a parse error, each under the same
  // "Failed to load SWC file: " prefix.
  EXPECT_TRUE(expect_error(*state_, "analyse_swc_file", {{"filePath", missing.string()}})
                  .starts_with("Failed to load SWC file: I/O error: "));
  write_text(temp_ / "bad.swc", kMalformedSwc);
  EXPECT_TRUE(expect_error(*state_, "analyse_swc_file", {{"filePath", (temp_ / "bad.swc").string()}})
                  .starts_with("Failed to load SWC file: Parse error: "));
}

class AnalyseStored : public MaintenanceTest {};

TEST_F(AnalyseStored, AStoredNeuronAnswersLikeItsFileWithItsCompartmentsNamedAsTheFileNamesThem) {
  ASSERT_EQ(import_as({{"cell", "neurom/Neuron.swc"}})["importedCount"], 1);
  const std::int64_t id = with_connection([&](sql::Connection& c) { return neuron_id(c, "cell"); });
  const json file = call("analyse_swc_file", {{"filePath", (temp_ / "swc" / "cell.swc").string()}});
  // A "db:" path followed by a neuron id reads the stored neuron instead of a file.
  const json stored = call("analyse_swc_file", {{"filePath", "db:" + std::to_string(id)}});
  for (const char* key : {"rootNodes", "branchPoints", "leafNodes", "selfIntersections", "bounds"}) {
    EXPECT_EQ(stored[key], file[key]) << key;
  }
  // The total length is compared within 1e-6 rather than exactly.
  EXPECT_NEAR(stored["edgeStats"]["total"].get<double>(), file["edgeStats"]["total"].get<double>(), 1e-6);
  // Compartments are the stored structures other than the whole tree, named as the file names them.
  ASSERT_EQ(file["compartments"].size(), 4u);
  EXPECT_EQ(stored["compartments"], file["compartments"]);

  // A non-numeric id and an unknown id fail with different messages.
  EXPECT_EQ(call_error("analyse_swc_file", {{"filePath", "db:x"}}), "Invalid neuron ID in db path");
  EXPECT_EQ(call_error("analyse_swc_file", {{"filePath", "db:9999"}}),
            "No full_tree/full structure found for neuron 9999");
}

}  // namespace
}  // namespace selvane::desktop::testing
