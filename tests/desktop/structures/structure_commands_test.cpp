/*
 * Tests the desktop structure commands by sending each one a command name and JSON arguments
 * through a fixture, then checking the reply against the morphology library run directly on the
 * same SWC file. Loading, eigenvalue, directory, crossing, vertex-move and image-save commands are
 * each checked for their answers, their exact error texts and the files they leave behind. Two
 * tests run work in a child process. In one, the child's own logger is the first one installed. In
 * the other, a capped address space shows that the crossing search holds no list of pairs. The
 * crossing search and the base64 decoder are also called directly as free functions.
 */
#include "desktop/structures/structure_commands.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../child_process.h"
#include "../test_support.h"
#include "desktop/app_state.h"
#include "desktop/dispatch.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"
#include "morphology/vertex_id.h"
#include "util/log_sink.h"

namespace selvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Folder of sample SWC files, taken from a build-time macro; the tests only read it and write new
// files under temp_.
const fs::path kData = SELVANE_DATA_DIR;
// Exact tail of every missing-file error. Each command puts its own prefix before it, so the OS
// message must pass through unchanged.
constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// Fixture over testing::AppTest, whose state_, temp_ and dialogs_ the tests use. Each helper sends
// a command name and JSON arguments to state_.
class StructureCommands : public testing::AppTest {
 protected:
  // Gives the raw Reply, so a test can read its ok flag and exact body text when success depends
  // on the file or when the text itself is checked.
  desktop::Reply call(const std::string& name, json args) {
    return testing::call_command(*state_, name, std::move(args));
  }
  // The answer of a call that must succeed, with its keys in the order they were sent.
  ordered_json ok(const std::string& name, json args) {
    return testing::expect_answer<ordered_json>(*state_, name, std::move(args));
  }
  // Gives the message of a call that must fail. Tests compare the whole text, so any change of
  // wording breaks them.
  std::string error(const std::string& name, json args) {
    return testing::expect_error(*state_, name, std::move(args));
  }

  // Gives the full path under temp_. Callers pass paths such as mixed/a.SWC and three/one.swc
  // whose folder was never created first.
  fs::path write(const fs::path& relative, const std::string& text) {
    const fs::path path = temp_ / relative;
    testing::write_text(path, text);
    return path;
  }
};

// Equal as JSON values, whatever the order of keys.
bool same_json(const ordered_json& a, const ordered_json& b) {
  // Dumping and reparsing into json drops the insertion order, because its objects keep keys
  // sorted. So {"a":1,"b":2} equals {"b":2,"a":1}, while array order still counts.
  return json::parse(a.dump()) == json::parse(b.dump());
}

// Keys in the order the ordered_json holds them; for a parsed reply that is their order in the
// body text.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

// Every file at any depth under kData whose extension is exactly ".swc". The list is sorted so the
// loop order and the trace output are the same on each run.
std::vector<fs::path> real_swc_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kData)) {
    if (entry.is_regular_file() && entry.path().extension() == ".swc") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// ---- loading ------------------------------------------------------------------------------------

TEST_F(StructureCommands, LoadSwcStructureOfRealFile) {
  const fs::path file = kData / "neurom" / "Neuron.swc";
  const ordered_json answer = ok("load_swc_structure", {{"swcPath", file.string()}});
  // The reference tree comes straight from the library. The sizes are asserted first, so a
  // mismatch fails with counts before the whole records are compared.
  auto tree = m::load_swc_dendrite(file);
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(answer["vertices"].size(), tree->vertices.size());
  ASSERT_EQ(answer["edges"].size(), tree->edges.size());
  EXPECT_TRUE(same_json(answer, dendrite_to_data(*tree)));

  EXPECT_EQ(error("load_swc_structure", {{"swcPath", (temp_ / "missing.swc").string()}}),
            std::string("Failed to load SWC file: I/O error: ") + kNoSuchFile);
  // With swcPath absent, argument decoding fails before the command runs; only the start of that
  // generic message is fixed.
  EXPECT_THAT(error("load_swc_structure", json::object()), StartsWith("invalid args `swcPath` for command"));
  // The second sample names parent 9, which no sample has, so building the tree fails and the
  // error names both ids.
  const fs::path bad = write("bad.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 9\n");
  EXPECT_EQ(error("load_swc_structure", {{"swcPath", bad.string()}}),
            "Failed to load SWC file: Structure error: Parent sample 9 not found for sample 2");
}

// The tree is written straight into the reply; its text is the one the records' JSON gives.
TEST_F(StructureCommands, LoadSwcStructureTextEqualsTheRecordsJson) {
  // Every real file, including those the loader rejects, so the command's failures are checked as
  // well as its successes.
  for (const fs::path& file : real_swc_files()) {
    SCOPED_TRACE(file.string());
    auto tree = m::load_swc_dendrite(file);
    const desktop::Reply reply = call("load_swc_structure", {{"swcPath", file.string()}});
    // The command must fail exactly where the library loader fails. Rejected files are skipped
    // after this check, since they have no tree to compare.
    ASSERT_EQ(reply.ok, tree.has_value()) << reply.body;
    if (!tree) continue;
    // Compares raw text, not parsed values. The reference is dumped compact (indent -1), with no
    // ASCII escaping and with invalid UTF-8 replaced, so number formatting and key order must
    // match too.
    EXPECT_EQ(
        reply.body,
        ordered_json(dendrite_to_data(*tree)).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
}

TEST_F(StructureCommands, LoadCompartmentStructureNames) {
  const std::string neuron = (kData / "neurom" / "Neuron.swc").string();
  struct Case {
    const char* name;
    const char* expected;  // dendriteType whose tree is answered
  };
  // Matching ignores case and accepts the plural "Dendrites". A bare "DENDRITE" means basal; the
  // expected tree is loaded under the lowercase name.
  for (const Case& c : {Case{"Basal Dendrites", "basal"}, Case{"DENDRITE", "basal"}, Case{"apical", "apical"},
                        Case{"ApIcAl DeNdRiTe", "apical"}, Case{"soma", "soma"}, Case{"AXON", "axon"}}) {
    SCOPED_TRACE(c.name);
    const ordered_json answer =
        ok("load_compartment_structure", {{"swcPath", neuron}, {"compartmentType", c.name}});
    auto expected = m::load_compartment_from_file(neuron, std::string(c.expected));
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(same_json(answer, dendrite_to_data(*expected)));
  }

  // A leading space is not trimmed, so " soma" is unknown; the message quotes the name as sent and
  // lists the four accepted types.
  EXPECT_EQ(error("load_compartment_structure", {{"swcPath", neuron}, {"compartmentType", " soma"}}),
            "Unknown compartment type: ' soma'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite");
  // simple.swc has soma, axon and basal samples only.
  EXPECT_EQ(error("load_compartment_structure",
                  {{"swcPath", (kData / "neurom" / "simple.swc").string()}, {"compartmentType", "Apical"}}),
            "Compartment 'Apical' not found in neuron");
  // The file is read before the name is looked at.
  EXPECT_EQ(error("load_compartment_structure",
                  {{"swcPath", (temp_ / "missing.swc").string()}, {"compartmentType", "nonsense"}}),
            std::string("Failed to load neuron: I/O error: ") + kNoSuchFile);
}

// The debug lines of a compartment request. The logger is process-wide and installed once, so the
// call runs in a child process with a logger of its own writing to a file.
constexpr const char* kLogFileVariable = "SELVANE_STRUCTURE_LOG_FILE";

// Runs only as the child of LoadCompartmentStructureLogsItsSteps: a process of its own, so that its
// logger is the first one installed there whichever tests ran before in the parent.
TEST_F(StructureCommands, LogChild) {
  // The child learns where to log only from this variable; in an ordinary run it is unset and the
  // test skips.
  const char* log_file = std::getenv(kLogFileVariable);
  if (log_file == nullptr) GTEST_SKIP() << "runs only as the child of LoadCompartmentStructureLogsItsSteps";
  const std::string simple = (kData / "neurom" / "simple.swc").string();
  // O_TRUNC empties a file left from an earlier run, so old lines cannot satisfy the parent's
  // checks.
  const int fd = ::open(log_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto writer = std::make_shared<log::LineWriter>(log::LineWriter::fd_sink(fd));
  // Debug level is enabled for the selvane::structure target alone, so only the command's own step
  // lines are written.
  auto logger =
      std::make_shared<log::Logger>(*log::Filter::parse("selvane::structure=debug"), writer, nullptr, false);
  // install must succeed. In a fresh process no logger was installed yet; in the parent an earlier
  // test could already have done so.
  ASSERT_TRUE(log::install(logger));
  // One failing call (simple.swc has no apical samples) and one succeeding call, so both the
  // "available" line and the "found compartment" line get written.
  EXPECT_FALSE(call("load_compartment_structure", {{"swcPath", simple}, {"compartmentType", "apical"}}).ok);
  EXPECT_TRUE(call("load_compartment_structure", {{"swcPath", simple}, {"compartmentType", "Basal"}}).ok);
  // Flushes before the child ends, so every line is in the file when the parent reads it.
  writer->flush();
}

TEST_F(StructureCommands, LoadCompartmentStructureLogsItsSteps) {
  const std::string simple = (kData / "neurom" / "simple.swc").string();
  const fs::path log_file = temp_ / "structure.log";
  ::setenv(kLogFileVariable, log_file.c_str(), 1);
  const pid_t child = testing::start_this_program("StructureCommands.LogChild", /*quiet_errors=*/false);
  ::unsetenv(kLogFileVariable);
  int status = 0;
  // The child must have exited normally with status 0 before the log is read; otherwise the file
  // may be partial or empty.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The vertex and edge counts the log must report come from the library's own load of the basal
  // compartment.
  auto tree = m::load_compartment_from_file(simple, std::string("basal"));
  ASSERT_TRUE(tree.has_value());
  const std::string text = testing::read_text(log_file);
  // Lines are matched from the leading space onward; whatever the logger writes before the level
  // is not checked.
  const std::string prefix = " DEBUG selvane::structure: [load_compartment_structure] ";
  // Each request logs the name as sent and the compartment it resolved to; here 'apical' resolves
  // to Apical.
  EXPECT_THAT(text, HasSubstr(prefix + "path='" + simple + "', type='apical' -> Apical\n"));
  EXPECT_THAT(text, HasSubstr(prefix + "available: soma=true, axon=true, basal=true, apical=false\n"));
  EXPECT_THAT(text, HasSubstr(prefix + "path='" + simple + "', type='Basal' -> Basal\n"));
  EXPECT_THAT(text, HasSubstr(prefix + "found compartment: " + std::to_string(tree->vertices.size()) +
                              " vertices, " + std::to_string(tree->edges.size()) + " edges\n"));
  // Nothing is found for the absent compartment, so only one line reports a found compartment.
  EXPECT_EQ(text.find("found compartment"), text.rfind("found compartment"));
}

TEST_F(StructureCommands, LoadNeuronStructure) {
  const ordered_json all =
      ok("load_neuron_structure", {{"swcPath", (kData / "neurom" / "Neuron.swc").string()}});
  // availableTypes lists Soma, Axon, Basal, Apical in this order, and compartments follows the
  // same order, so index 2 is basal and index 3 apical.
  EXPECT_EQ(all["availableTypes"], ordered_json({"Soma", "Axon", "Basal", "Apical"}));
  ASSERT_EQ(all["compartments"].size(), 4u);
  EXPECT_EQ(all["compartments"][2]["dendriteType"], "Basal Dendrite");
  EXPECT_EQ(all["compartments"][3]["dendriteType"], "Apical Dendrite");
  // Each compartment entry carries both a node quadric and an edge quadric object.
  EXPECT_TRUE(all["compartments"][3]["nodeQuadric"].is_object());
  EXPECT_TRUE(all["compartments"][3]["edgeQuadric"].is_object());

  // Three basal samples, the root among them, joined by two unit edges: (0,0,0) to (0,0,1) to
  // (0,1,1). That gives 3 vertices, 2 edges and totalLength 2.
  const fs::path basal = write("basal.swc", "1 3 0 0 0 1 -1\n2 3 0 0 1 1 1\n3 3 0 1 1 1 2\n");
  const ordered_json only = ok("load_neuron_structure", {{"swcPath", basal.string()}});
  EXPECT_EQ(only["availableTypes"], ordered_json({"Basal"}));
  ASSERT_EQ(only["compartments"].size(), 1u);
  EXPECT_EQ(only["compartments"][0]["dendriteType"], "Basal Dendrite");
  EXPECT_EQ(only["compartments"][0]["numVertices"], 3);
  EXPECT_EQ(only["compartments"][0]["numEdges"], 2);
  EXPECT_EQ(only["compartments"][0]["totalLength"], 2.0);

  // Types 5 and 7 belong to no compartment. The answer is then two empty lists, not an error, and
  // the exact dump also fixes its key order.
  const fs::path other = write("other.swc", "1 5 0 0 0 1 -1\n2 7 0 0 1 1 1\n");
  EXPECT_EQ(ok("load_neuron_structure", {{"swcPath", other.string()}}).dump(),
            R"({"availableTypes":[],"compartments":[]})");

  // The whole neuron is loaded here, so the prefix differs from load_swc_structure's "Failed to
  // load SWC file".
  EXPECT_EQ(error("load_neuron_structure", {{"swcPath", (temp_ / "missing.swc").string()}}),
            std::string("Failed to load neuron: I/O error: ") + kNoSuchFile);
}

TEST_F(StructureCommands, ComputeDendriteEigenvaluesModes) {
  const std::string file = (kData / "neurom" / "Neuron.swc").string();
  auto tree = m::load_swc_dendrite(file);
  ASSERT_TRUE(tree.has_value());
  // Traces of the whole tree's two edge quadrics. They must differ, or the cases could not show
  // which mode was used.
  const double complement_trace = m::quadric_eigenvalue_info(tree->complement_quadric_sum)->trace;
  const double direction_trace = m::quadric_eigenvalue_info(tree->direction_quadric_sum)->trace;
  ASSERT_NE(complement_trace, direction_trace);

  struct Case {
    json mode;
    double edge_trace;
  };
  // Absent, "complement" and "" all give the complement quadric. Only the exact lowercase
  // "direction" selects the direction quadric, so "Direction" falls back to complement.
  for (const Case& c : {Case{json(), complement_trace}, Case{"direction", direction_trace},
                        Case{"Direction", complement_trace}, Case{"complement", complement_trace},
                        Case{"", complement_trace}}) {
    SCOPED_TRACE(c.mode.dump());
    json args = {{"swcPath", file}};
    // A null mode stands for leaving the key out entirely, not for sending JSON null.
    if (!c.mode.is_null()) args["quadricMode"] = c.mode;
    const ordered_json answer = ok("compute_dendrite_eigenvalues", args);
    EXPECT_DOUBLE_EQ(answer["edgeQuadric"]["trace"].get<double>(), c.edge_trace);
    // The top level repeats the node quadric.
    EXPECT_EQ(answer["eigenvalues"], answer["nodeQuadric"]["eigenvalues"]);
    EXPECT_EQ(answer["trace"], answer["nodeQuadric"]["trace"]);
    EXPECT_EQ(answer["planarity"], answer["nodeQuadric"]["planarity"]);
  }

  // With a compartment named, the node quadric comes from that compartment's tree, not from the
  // whole file.
  const ordered_json basal =
      ok("compute_dendrite_eigenvalues", {{"swcPath", file}, {"compartment", "basal"}});
  auto basal_tree = m::load_compartment_from_file(file, std::string("basal"));
  EXPECT_DOUBLE_EQ(basal["nodeQuadric"]["trace"].get<double>(),
                   m::quadric_eigenvalue_info(basal_tree->node_quadric_sum)->trace);

  // An empty compartment name is an error, although an empty quadricMode is accepted.
  EXPECT_EQ(error("compute_dendrite_eigenvalues", {{"swcPath", file}, {"compartment", ""}}),
            "Unknown compartment type: ''. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite");
  // Without a compartment the file goes through the SWC loader, so its prefix applies.
  EXPECT_EQ(error("compute_dendrite_eigenvalues", {{"swcPath", (temp_ / "none.swc").string()}}),
            std::string("Failed to load SWC file: I/O error: ") + kNoSuchFile);
}

// The axon of this file is one straight edge: its direction quadric has rank one, and its shape is
// that of exact zeros, not the anisotropy of about -2.5e8 that the solver's rounding of them gives.
TEST_F(StructureCommands, StraightAxonInDirectionModeIsExactlyLinear) {
  const ordered_json answer = ok("compute_dendrite_eigenvalues",
                                 {{"swcPath", (kData / "neurom" / "soma_bifurcating_soma.swc").string()},
                                  {"compartment", "Axon"},
                                  {"quadricMode", "direction"}});
  const ordered_json& edge = answer["edgeQuadric"];
  // Eigenvalues are listed largest first. Only the one nonzero value gets a tolerance; the three
  // shape values are compared exactly.
  EXPECT_NEAR(edge["eigenvalues"][0].get<double>(), 5, 1e-14);
  EXPECT_EQ(edge["anisotropy"], 0.0);
  EXPECT_EQ(edge["planarity"], 1.0);
  EXPECT_EQ(edge["linearity"], 0.0);
}

// A nearly straight basal run keeps the small eigenvalues of its direction quadric and the shape they
// give (numpy: 29.9999997, 9.0e-7, 3.0e-7; anisotropy 1.0e8, linearity 2.0e-8); a straight one has an
// exactly equal pair in its complement quadric, diag(0, 10, 10), and no planarity.
TEST_F(StructureCommands, NearlyStraightRunsKeepTheirShapeAndStraightOnesTheirEqualPair) {
  // Soma at the origin, then three basal samples 10 apart along x. The third is offset 3e-3 in y
  // and the fourth 3e-3 in y and z, so the run bends only slightly.
  write("near.swc", "1 1 0 0 0 1 -1\n2 3 10 0 0 1 1\n3 3 20 3e-3 0 1 2\n4 3 30 3e-3 3e-3 1 3\n");
  const ordered_json near = ok("compute_dendrite_eigenvalues", {{"swcPath", (temp_ / "near.swc").string()},
                                                                {"compartment", "basal"},
                                                                {"quadricMode", "direction"}});
  const ordered_json& edge = near["edgeQuadric"];
  // Reference eigenvalues; the tolerance of 1e-13 is well below the smallest value, about 3e-7, so
  // both small values must be kept.
  const double numpy[3] = {29.999999700000025, 8.999999595000026e-07, 2.999999895000003e-07};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(edge["eigenvalues"][k].get<double>(), numpy[k], 1e-13) << k;
  // A tolerance of 100 around 1e8 is a relative error of about 1e-6.
  EXPECT_NEAR(edge["anisotropy"].get<double>(), 100000002.5, 100);
  EXPECT_NEAR(edge["linearity"].get<double>(), 1.9999998400000142e-08, 1e-15);

  // One basal sample at x = 10 gives one straight edge along x.
  write("straight.swc", "1 1 0 0 0 1 -1\n2 3 10 0 0 1 1\n");
  const ordered_json straight = ok("compute_dendrite_eigenvalues",
                                   {{"swcPath", (temp_ / "straight.swc").string()}, {"compartment", "basal"}});
  // Exact equality, with no tolerance. Largest first, so diag(0, 10, 10) reads [10, 10, 0].
  EXPECT_EQ(straight["edgeQuadric"]["eigenvalues"], (ordered_json{10.0, 10.0, 0.0}));
  EXPECT_EQ(straight["edgeQuadric"]["planarity"], 0.0);
  EXPECT_EQ(straight["edgeQuadric"]["linearity"], 0.5);
}

TEST_F(StructureCommands, ProcessSwcDirectoryFiltersAndCounts) {
  // Root at the origin and one basal sample 2 above it on z; each copy gives totalLength 2.
  const std::string good = "1 1 0 0 0 1 -1\n2 3 0 0 2 1 1\n";
  // Of these five names, only a.SWC and b.swc count: the match ignores case, while ".swc" alone,
  // c.swc.bak and the folder d.swc are all left out.
  write("mixed/a.SWC", good);
  write("mixed/b.swc", good);
  write("mixed/.swc", good);
  write("mixed/c.swc.bak", good);
  fs::create_directories(temp_ / "mixed" / "d.swc");
  const ordered_json mixed = ok("process_swc_directory", {{"directoryPath", (temp_ / "mixed").string()}});
  EXPECT_EQ(mixed["totalFiles"], 2);
  EXPECT_EQ(mixed["successful"], 2);
  EXPECT_EQ(mixed["failed"], 0);
  std::vector<std::string> names;
  for (const auto& s : mixed["dendriteSummaries"]) names.push_back(s["fileName"]);
  // Sorted before comparing, because the folder listing's order is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("a.SWC", "b.swc"));
  // Either summary may come first; both files are the same, so index 0 has length 2 either way.
  EXPECT_EQ(mixed["dendriteSummaries"][0]["totalLength"], 2.0);

  write("three/one.swc", good);
  write("three/two.swc", good);
  // The second line has six fields, one short of a sample line, so this file is counted as failed
  // with a parse error.
  write("three/bad.swc", "1 1 0 0 0 1 -1\n2 3 0 0 2 1\n");
  const ordered_json three = ok("process_swc_directory", {{"directoryPath", (temp_ / "three").string()}});
  EXPECT_EQ(three["totalFiles"], 3);
  EXPECT_EQ(three["successful"], 2);
  EXPECT_EQ(three["failed"], 1);
  ASSERT_EQ(three["errors"].size(), 1u);
  // The error starts with the file name; only the start is fixed, since the parser's text may go
  // on.
  EXPECT_THAT(
      three["errors"][0].get<std::string>(),
      StartsWith("bad.swc: Parse error: Error parsing line 2: 2 3 0 0 2 1 - Parse error: Invalid SWC line "
                 "format. Expected 7 fields, got 6"));

  // A plain file and a missing path both give the same "is not a directory" error.
  const fs::path file = write("plain.txt", "x");
  EXPECT_EQ(error("process_swc_directory", {{"directoryPath", file.string()}}),
            file.string() + " is not a directory");
  EXPECT_EQ(error("process_swc_directory", {{"directoryPath", (temp_ / "nowhere").string()}}),
            (temp_ / "nowhere").string() + " is not a directory");
  // A folder with files but no SWC among them is an error, not an answer with zero counts.
  fs::create_directories(temp_ / "empty");
  write("empty/readme.txt", "x");
  EXPECT_EQ(error("process_swc_directory", {{"directoryPath", (temp_ / "empty").string()}}),
            "No SWC files found in directory");
}

TEST_F(StructureCommands, ProcessRealDirectory) {
  const ordered_json answer = ok("process_swc_directory", {{"directoryPath", (kData / "neurom").string()}});
  // Expected counts use a non-recursive listing with the exact extension ".swc", loading each file
  // with the library.
  std::uint64_t expected_total = 0, expected_ok = 0;
  for (const auto& entry : fs::directory_iterator(kData / "neurom")) {
    if (entry.path().extension() != ".swc") continue;
    ++expected_total;
    if (m::load_swc_dendrite(entry.path())) ++expected_ok;
  }
  EXPECT_EQ(answer["totalFiles"], expected_total);
  EXPECT_EQ(answer["successful"], expected_ok);
  EXPECT_EQ(answer["failed"], expected_total - expected_ok);
  EXPECT_EQ(answer["errors"].size(), expected_total - expected_ok);
  // At least one summary must be for Neuron.swc.
  bool listed = false;
  for (const auto& summary : answer["dendriteSummaries"])
    listed = listed || summary["fileName"] == "Neuron.swc";
  EXPECT_TRUE(listed);
}

// The page reads the answers with the records' key order; it must survive the command layer.
TEST_F(StructureCommands, AnswersKeepTheRecordsKeyOrder) {
  const std::string file = (kData / "neurom" / "simple.swc").string();
  // ok keeps the body's key order, so keys_of sees the order the command wrote.
  const ordered_json tree = ok("load_swc_structure", {{"swcPath", file}});
  EXPECT_THAT(keys_of(tree), ElementsAre("vertices", "edges"));
  EXPECT_THAT(keys_of(tree["vertices"][0]),
              ElementsAre("x", "y", "z", "id", "parentId", "isRoot", "isLeaf", "isBranchPoint", "nChildren",
                          "pathDistance", "degree", "radius"));
  const ordered_json eigen = ok("compute_dendrite_eigenvalues", {{"swcPath", file}});
  EXPECT_THAT(keys_of(eigen), ElementsAre("eigenvalues", "anisotropy", "planarity", "linearity", "trace",
                                          "nodeQuadric", "edgeQuadric"));
}

// ---- crossings ----------------------------------------------------------------------------------

// Two separate roots make edges that share no vertex. Each case: the second edge's ends.
TEST_F(StructureCommands, IntersectionThresholds) {
  // found: find_intersecting_edges reports exactly one crossing. checked: check_self_intersections
  // answers true.
  struct Case {
    const char* name;
    const char* swc;
    bool found;
    bool checked;
  };
  // The short case and the skew case each get a different answer from the two commands, so the two
  // commands apply different limits.
  const Case cases[] = {
      {"unit edges crossing at their midpoints",
       "1 3 -0.5 0 0 1 -1\n2 3 0.5 0 0 1 1\n3 3 0 -0.5 0 1 -1\n4 3 0 0.5 0 1 3\n", true, true},
      {"short edges crossing (den 0.0016)",
       "1 3 -0.1 0 0 1 -1\n2 3 0.1 0 0 1 1\n3 3 0 -0.1 0 1 -1\n4 3 0 0.1 0 1 3\n", false, true},
      {"skew edges 0.005 apart",
       "1 3 -0.5 0 0 1 -1\n2 3 0.5 0 0 1 1\n3 3 0 -0.5 0.005 1 -1\n4 3 0 0.5 0.005 1 3\n", true, false},
      {"parent and child edge at a sharp angle", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 0 0.01 0 1 2\n", false,
       false},
      {"collinear overlapping edges", "1 3 0 0 0 1 -1\n2 3 2 0 0 1 1\n3 3 1 0 0 1 -1\n4 3 3 0 0 1 3\n", false,
       false},
      {"an end touching the middle of another edge",
       "1 3 -1 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 0 0 0 1 -1\n4 3 0 1 0 1 3\n", true, true},
      {"lines crossing just beyond an end",
       "1 3 -1 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 0 0.001 0 1 -1\n4 3 0 1 0 1 3\n", false, false},
      {"a single edge", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same cross.swc, replacing the previous case's samples.
    const fs::path file = write("cross.swc", c.swc);
    const ordered_json found = ok("find_intersecting_edges", {{"swcPath", file.string()}});
    EXPECT_EQ(found.size(), c.found ? 1u : 0u);
    EXPECT_EQ(ok("check_self_intersections", {{"swcPath", file.string()}}), c.checked);
  }

  // The full record for case 0. Edge indices are 0 and 1, vertex ids are sent as strings, and the
  // crossing point is the origin.
  const fs::path file = write("cross.swc", cases[0].swc);
  EXPECT_TRUE(same_json(
      ok("find_intersecting_edges", {{"swcPath", file.string()}}),
      ordered_json::parse(
          R"([{"edge1Index":0,"edge2Index":1,"edge1Vertex1":"1","edge1Vertex2":"2","edge2Vertex1":"3",)"
          R"("edge2Vertex2":"4","intersectionX":0.0,"intersectionY":0.0,"intersectionZ":0.0}])")));

  // Both commands report a missing file with the SWC loader's message.
  for (const char* name : {"find_intersecting_edges", "check_self_intersections"}) {
    EXPECT_EQ(error(name, {{"swcPath", (temp_ / "missing.swc").string()}}),
              std::string("Failed to load SWC file: I/O error: ") + kNoSuchFile);
  }
}

// The pruned search gives exactly the all-pairs answer, in the same order, on every real file and on a
// dense generated tangle with many crossings.
TEST(StructureCrossings, PrunedEqualsAllPairs) {
  // Compares each pruned result with the all-pairs result by its dumped JSON, so order counts. It
  // also checks that the count form and the yes/no form agree.
  auto same = [](const m::Dendrite& tree, const CrossingThresholds& limits) {
    const auto pruned = find_crossings(tree, limits);
    const auto reference = find_crossings_all_pairs(tree, limits);
    ASSERT_EQ(pruned.size(), reference.size());
    for (std::size_t k = 0; k < pruned.size(); ++k) {
      EXPECT_EQ(ordered_json(pruned[k]).dump(), ordered_json(reference[k]).dump());
    }
    EXPECT_EQ(count_crossings(tree, limits), reference.size());
    EXPECT_EQ(has_crossing(tree, limits), !reference.empty());
  };
  int loaded = 0;
  for (const auto& file : real_swc_files()) {
    SCOPED_TRACE(file.string());
    auto tree = m::load_swc_dendrite(file);
    if (!tree) continue;
    ++loaded;
    // Both threshold sets, since the two commands apply different limits.
    same(*tree, kFindCrossings);
    same(*tree, kCheckCrossings);
  }
  // Guards against a data folder that is empty or unreadable, where the loop would pass without
  // testing anything.
  EXPECT_GT(loaded, 10);

  // Random chains in a small box cross each other often.
  std::string swc;
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed, so the tangle is the same on each run.
  // (seed >> 8) % 10000 / 1000 gives values from 0 to 9.999 in steps of 0.001.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 10000) / 1000.0;
  };
  // Ids 1, 21, 41 and so on are roots, giving 30 chains of 20 samples. z = next() / 50 lies in [0,
  // 0.2), which flattens the box so the chains cross.
  for (int id = 1; id <= 600; ++id) {
    const int parent = id % 20 == 1 ? -1 : id - 1;
    swc += std::to_string(id) + " 3 " + std::to_string(next()) + " " + std::to_string(next()) + " " +
           std::to_string(next() / 50) + " 1 " + std::to_string(parent) + "\n";
  }
  auto tree = m::build_dendrite(*m::parse_swc_text(swc));
  ASSERT_TRUE(tree.has_value());
  // The reference must find more than 10 crossings, so the comparison covers many crossings, not
  // just a few.
  const auto crossings = find_crossings_all_pairs(*tree, kFindCrossings);
  EXPECT_GT(crossings.size(), 10u);
  same(*tree, kFindCrossings);
  same(*tree, kCheckCrossings);
}

// A pile of samples at one spot (placeholder coordinates) makes every pair of edges a candidate. The
// search must not hold a list of all those pairs: for a large file of such points it would take
// gigabytes where testing the pairs one by one needs none. The search runs in a child process whose
// address space may grow by 64 MiB only; a list of the 32 million candidate pairs here needs 256 MiB.
TEST(StructureCrossings, PileOfPointsNeedsNoPairList) {
  std::string swc;
  constexpr int kSamples = 8000;
  // 8000 samples at the origin, each the child of the one before, make one chain of 7999
  // zero-length edges. That is 7999 * 7998 / 2 = 31,988,001 pairs.
  for (int id = 1; id <= kSamples; ++id) {
    swc += std::to_string(id) + " 3 0 0 0 1 " + std::to_string(id == 1 ? -1 : id - 1) + "\n";
  }
  auto tree = m::build_dendrite(*m::parse_swc_text(swc));
  ASSERT_TRUE(tree.has_value());

  // Forked after the tree is built, so the child has the tree without building it inside the
  // limit.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The first field of statm is the current address-space size in pages. Multiplied by the page
    // size and raised by 64 << 20 = 67,108,864 bytes, it gives the cap.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t allowed = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
    const rlimit limit{allowed, allowed};
    // _exit, not return, so the child leaves without running the test framework's shutdown. Code 4
    // marks a cap that could not be set, so it is not mistaken for a result.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    try {
      // Both the list form and the yes/no form must finish under the cap. Coincident points are
      // expected to give no crossing at all.
      const bool none = find_crossings(*tree).empty() && !has_crossing(*tree);
      ::_exit(none ? 0 : 2);
    } catch (...) {
      ::_exit(3);  // out of memory
    }
  }
  // The parent decodes the child's exit code using the codes listed in the failure message.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a crossing was reported, 3: out of memory, 4: no limit";
}

// ---- vertex editing -----------------------------------------------------------------------------

constexpr const char* kLabelled = R"(# Copyright (c) 2015, a reconstruction lab. All rights reserved.
# Redistribution must keep this notice.
10 1 0.1234567890123 -0.000000012345 0 2.5 -1
11 3  0   -26.786520921  5  0.75  10
12 3 0 3.14159265358979 9 0.5 11

20 2 0 0 -4 0.3 10
-1 4 1 1 1 0.2 10
)";

// The file is the user's: a move changes the coordinates of that one sample and nothing else, so
// the licence, the labels, the ids, the spacing and every other number stay as they were written.
TEST_F(StructureCommands, MoveVertexChangesThatSampleOnly) {
  const fs::path file = write("cell.swc", kLabelled);
  // "+11" is accepted, and newY equals the value already written, so in the text only x and z
  // change.
  EXPECT_EQ(ok("update_vertex_position_and_save", {{"filePath", file.string()},
                                                   {"vertexId", "+11"},
                                                   {"newX", 1.5},
                                                   {"newY", -26.786520921},
                                                   {"newZ", 1e-7}}),
            true);
  std::string expected = kLabelled;
  const std::string old_line = "11 3  0   -26.786520921  5  0.75  10";
  // Only the x and z fields are replaced, and the uneven spacing around them stays. 1e-7 is
  // written as 0.0000001.
  expected.replace(expected.find(old_line), old_line.size(),
                   "11 3  1.5   -26.786520921  0.0000001  0.75  10");
  EXPECT_EQ(testing::read_text(file), expected);

  // Read back: the moved sample holds exactly the numbers sent; compartments survive.
  auto samples = m::parse_swc_file(file);
  ASSERT_TRUE(samples.has_value());
  // Five samples: comment and blank lines are not samples, and index 1 is the sample with id 11.
  ASSERT_EQ(samples->size(), 5u);
  EXPECT_EQ(std::tuple((*samples)[1].x, (*samples)[1].y, (*samples)[1].z),
            std::tuple(1.5, -26.786520921, 1e-7));
  auto neuron = m::neuron_from_swc_file(file);
  ASSERT_TRUE(neuron.has_value());
  // Types 1, 3, 2 and 4 still give all four compartments after the rewrite.
  EXPECT_TRUE(neuron->soma && neuron->axon && neuron->basal_dendrite && neuron->apical_dendrite);

  // Sample -1 is addressed by 2^128 - 1; no temporary file is left behind.
  EXPECT_EQ(ok("update_vertex_position_and_save", {{"filePath", file.string()},
                                                   {"vertexId", "340282366920938463463374607431768211455"},
                                                   {"newX", 7},
                                                   {"newY", 8.25},
                                                   {"newZ", 9}}),
            true);
  // Exactly the ten characters "-1 4 1 1 1" are replaced. 7 and 9 are written with no decimal
  // point.
  expected.replace(expected.find("-1 4 1 1 1"), 10, "-1 4 7 8.25 9");
  EXPECT_EQ(testing::read_text(file), expected);
  // Any name containing cell.swc other than cell.swc itself would be a sibling file left from the
  // save.
  for (const auto& entry : fs::directory_iterator(temp_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("cell.swc") == std::string::npos || name == "cell.swc") << name;
  }
}

// The rewrite replaces the file a link names, not the link, and keeps the file's permission bits.
TEST_F(StructureCommands, MoveVertexThroughLinkKeepsLinkAndMode) {
  const fs::path file = write("cell.swc", kLabelled);
  ::chmod(file.c_str(), 0640);
  // The link points at cell.swc, whose mode was set to 0640 just before.
  const fs::path link = temp_ / "link.swc";
  fs::create_symlink(file, link);
  EXPECT_EQ(ok("update_vertex_position_and_save",
               {{"filePath", link.string()}, {"vertexId", "12"}, {"newX", 4}, {"newY", 5}, {"newZ", 6}}),
            true);
  // The link must still be a link after the save, and the new line must be in the file it names.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_THAT(testing::read_text(file), HasSubstr("\n12 3 4 5 6 0.5 11\n"));
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permission bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A position that the reader would refuse is never written: the answer says why, and the file stays
// byte for byte as it was. A far position that the file can hold is saved and reads back.
TEST_F(StructureCommands, MoveVertexRefusesPositionsAFileCannotHold) {
  const fs::path file = write("cell.swc", kLabelled);
  const double inf = std::numeric_limits<double>::infinity();
  // {} is the line the reader fails on. fmt::runtime is needed because the format string is a
  // runtime value.
  const std::string too_large =
      "the file would no longer read back (Parse error: Error parsing line {}: coordinates "
      "too large: the lengths measured from them exceed the largest number)";
  const struct Case {
    const char* id;
    double x, y, z;
    std::string why;
  } cases[] = {
      {"11", 1e308, 0, 0, fmt::format(fmt::runtime(too_large), 4)},
      {"11", 0, -1.7976931348623157e308, 0, fmt::format(fmt::runtime(too_large), 4)},
      {"12", 0, 0, 1e200, fmt::format(fmt::runtime(too_large), 5)},
      {"10", 1e300, 1e300, 1e300, fmt::format(fmt::runtime(too_large), 4)},
      {"11", inf, 0, 0, "x is not a finite number"},
      {"11", 0, -inf, 0, "y is not a finite number"},
      {"11", 0, 0, std::numeric_limits<double>::quiet_NaN(), "z is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(
        error("update_vertex_position_and_save",
              {{"filePath", file.string()}, {"vertexId", c.id}, {"newX", c.x}, {"newY", c.y}, {"newZ", c.z}}),
        fmt::format("Vertex {} cannot be moved to that position: {}", c.id, c.why));
    // After each refusal the file is byte for byte as first written.
    EXPECT_EQ(testing::read_text(file), kLabelled);
  }

  // -1e100 is far, but the file can hold it: the move is saved and the value reads back exactly.
  EXPECT_EQ(ok("update_vertex_position_and_save",
               {{"filePath", file.string()}, {"vertexId", "12"}, {"newX", -1e100}, {"newY", 0}, {"newZ", 0}}),
            true);
  auto samples = m::parse_swc_file(file);
  ASSERT_TRUE(samples.has_value()) << samples.error().display();
  EXPECT_EQ((*samples)[2].x, -1e100);
}

TEST_F(StructureCommands, MoveVertexErrors) {
  const fs::path file = write("cell.swc", kLabelled);
  // Rejected: a minus sign, a decimal point, a leading space, an empty id, "+" alone, a doubled
  // plus and a trailing letter. Also rejected is 2^128, one past the largest accepted id, while a
  // single leading plus, as in "+11", is accepted.
  for (const char* id :
       {"-7", "7.0", " 7", "", "+", "++7", "7a", "340282366920938463463374607431768211456"}) {
    SCOPED_TRACE(id);
    // The id is checked before the file is read.
    EXPECT_EQ(error("update_vertex_position_and_save", {{"filePath", (temp_ / "missing.swc").string()},
                                                        {"vertexId", id},
                                                        {"newX", 0},
                                                        {"newY", 0},
                                                        {"newZ", 0}}),
              std::string("Invalid vertex ID: ") + id);
  }
  // A well-formed id that no sample has is reported, and the file stays untouched.
  EXPECT_EQ(error("update_vertex_position_and_save",
                  {{"filePath", file.string()}, {"vertexId", "13"}, {"newX", 0}, {"newY", 0}, {"newZ", 0}}),
            "Vertex with ID 13 not found");
  EXPECT_EQ(testing::read_text(file), kLabelled);
  // Leading zeros are digits like any other.
  EXPECT_EQ(
      ok("update_vertex_position_and_save", {{"filePath", file.string()},
                                             {"vertexId", "0000000000000000000000000000000000000000012"},
                                             {"newX", 0},
                                             {"newY", 0},
                                             {"newZ", 0}}),
      true);
  // With a valid id, a missing file gives the loader's error.
  EXPECT_EQ(error("update_vertex_position_and_save", {{"filePath", (temp_ / "missing.swc").string()},
                                                      {"vertexId", "1"},
                                                      {"newX", 0},
                                                      {"newY", 0},
                                                      {"newZ", 0}}),
            std::string("Failed to load SWC file: I/O error: ") + kNoSuchFile);
  // newX sent as a JSON string fails argument decoding, before the command runs.
  EXPECT_THAT(
      error("update_vertex_position_and_save",
            {{"filePath", file.string()}, {"vertexId", "1"}, {"newX", "0"}, {"newY", 0}, {"newZ", 0}}),
      StartsWith("invalid args `newX` for command `update_vertex_position_and_save`"));
}

// ---- image saving -------------------------------------------------------------------------------

TEST_F(StructureCommands, SaveImageWritesDecodedBytes) {
  const fs::path target = temp_ / "shot.png";
  // dialogs_ answers the save dialog with this path and records what it was asked.
  dialogs_.save_answer = target.string();
  EXPECT_EQ(ok("save_image",
               {{"imageData", "data:image/png;base64,iVBORw0KGgo="}, {"defaultFilename", "view.png"}}),
            true);
  // The base64 part decodes to the 8-byte PNG signature, which is written unchanged.
  EXPECT_EQ(testing::read_text(target), std::string("\x89PNG\r\n\x1a\n", 8));
  // The dialog is asked with an empty title, the default file name, and a single PNG filter.
  EXPECT_EQ(dialogs_.asked_title, "");
  EXPECT_EQ(dialogs_.asked_name, "view.png");
  ASSERT_EQ(dialogs_.asked_filters.size(), 1u);
  EXPECT_EQ(dialogs_.asked_filters[0].name, "PNG Image");
  EXPECT_THAT(dialogs_.asked_filters[0].extensions, ElementsAre("png"));

  // Only the text between the first and a second comma is decoded.
  const fs::path text = temp_ / "notes.txt";
  dialogs_.save_answer = text.string();
  // The prefix "x" is not checked as a data URL. The .txt target is not an image name, so no image
  // check applies and "Man" is written as is.
  EXPECT_EQ(ok("save_image", {{"imageData", "x,TWFu,ignored"}, {"defaultFilename", "a.txt"}}), true);
  EXPECT_EQ(testing::read_text(text), "Man");
}

TEST_F(StructureCommands, SaveImageWritesTheFormatItsNameSays) {
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  const std::string svg = "data:image/svg+xml;base64,PHN2Zy8+";  // <svg/>
  struct Case {
    std::string data, answer, written;
  };
  for (const Case& c : {
           // Each case: the image data, the path the dialog answers, and the file name that must
           // be written.
           Case{png, "plot", "plot.png"},          // no extension: ".png" is added
           Case{png, "plot.svg", "plot.svg.png"},  // PNG data is never written under another type's name
           Case{png, "PLOT.PNG", "PLOT.PNG"},
           Case{svg, "tree", "tree.svg"},
           Case{svg, "tree.svg", "tree.svg"},
       }) {
    SCOPED_TRACE(c.answer);
    dialogs_.save_answer = (temp_ / c.answer).string();
    EXPECT_EQ(ok("save_image", {{"imageData", c.data}, {"defaultFilename", "x.png"}}), true);
    EXPECT_TRUE(fs::exists(temp_ / c.written));
    if (c.written != c.answer) {
      EXPECT_FALSE(fs::exists(temp_ / c.answer));
    }
    // Removed so that no later case meets an existing file.
    fs::remove(temp_ / c.written);
  }
  // After the loop the filter is still PNG, since each call sent the default name x.png.
  EXPECT_EQ(dialogs_.asked_filters[0].name, "PNG Image");
  dialogs_.save_answer = (temp_ / "tree.svg").string();
  // With SVG data and an .svg default name, the filter offered is SVG Image.
  EXPECT_EQ(ok("save_image", {{"imageData", svg}, {"defaultFilename", "dendrogram.svg"}}), true);
  ASSERT_EQ(dialogs_.asked_filters.size(), 1u);
  EXPECT_EQ(dialogs_.asked_filters[0].name, "SVG Image");

  // Data that is not the image its type or its file name claims writes nothing.
  dialogs_.save_answer = (temp_ / "shot.png").string();
  // Data typed as PNG that does not decode to a PNG is refused.
  EXPECT_EQ(error("save_image", {{"imageData", "data:image/png;base64,TWFu"}, {"defaultFilename", "a.png"}}),
            "Image data is not a PNG image");
  // Plain-text data saved under an image name is refused too, and the error names the target path.
  EXPECT_EQ(error("save_image", {{"imageData", "data:text/plain;base64,TWFu"}, {"defaultFilename", "a.png"}}),
            (temp_ / "shot.png").string() + " names an image, but the data is not one");
  EXPECT_FALSE(fs::exists(temp_ / "shot.png"));
}

// The file written is the one the dialog asked about. A dialog that asks nothing (the answers of a
// headless run) answers the name as chosen; when the added extension names an existing file, nobody
// was asked about replacing it, and nothing is written.
TEST_F(StructureCommands, SaveImageNeverReplacesAFileUnasked) {
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  testing::write_text(temp_ / "hexplot.png", "old plot");
  testing::write_text(temp_ / "lab.db", "database");
  testing::write_text(temp_ / "lab.db.png", "old image");
  // Neither typed name ends in .png, so .png is added, giving names that already exist; both saves
  // are refused. "lab.db" shows that .db is not taken for an image extension.
  for (const char* typed : {"hexplot", "lab.db"}) {
    SCOPED_TRACE(typed);
    dialogs_.save_answer = (temp_ / typed).string();
    const std::string written = (temp_ / typed).string() + ".png";
    EXPECT_EQ(error("save_image", {{"imageData", png}, {"defaultFilename", "hexplot.png"}}),
              "Not saved: " + written + " already exists, and the dialog did not ask whether to replace it");
  }
  EXPECT_EQ(testing::read_text(temp_ / "hexplot.png"), "old plot");
  EXPECT_EQ(testing::read_text(temp_ / "lab.db"), "database");
  EXPECT_EQ(testing::read_text(temp_ / "lab.db.png"), "old image");
  // The name that the dialog itself asked about is written.
  dialogs_.save_answer = (temp_ / "hexplot.png").string();
  // This answer already ends in .png, so it names the file the dialog asked about, and replacing
  // it is allowed.
  EXPECT_EQ(ok("save_image", {{"imageData", png}, {"defaultFilename", "hexplot.png"}}), true);
  EXPECT_EQ(testing::read_text(temp_ / "hexplot.png"), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(StructureCommands, SaveImageAnswers) {
  const fs::path target = temp_ / "shot.png";
  // A cancelled dialog (nullopt) answers false, not an error, and nothing is decoded.
  dialogs_.save_answer = std::nullopt;
  EXPECT_EQ(ok("save_image", {{"imageData", "data:image/png;base64,TWFu"}, {"defaultFilename", "a.png"}}),
            false);

  dialogs_.save_answer = target.string();
  struct Case {
    const char* data;
    const char* message;
  };
  for (const Case& c : {
           // No comma at all; a space right after the comma, reported at offset 0 of the base64
           // part; and a base64 part missing its padding.
           Case{"no comma at all", "Invalid image data format"},
           Case{"data:image/png;base64, abc", "Failed to decode image data: Invalid symbol 32, offset 0."},
           Case{"data:,TWE", "Failed to decode image data: Invalid padding"},
       }) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(error("save_image", {{"imageData", c.data}, {"defaultFilename", "a.png"}}), c.message);
    EXPECT_FALSE(fs::exists(target));
  }

  // An empty PNG is no image: nothing is written.
  EXPECT_EQ(error("save_image", {{"imageData", "data:image/png;base64,"}, {"defaultFilename", "a.png"}}),
            "Image data is not a PNG image");
  EXPECT_FALSE(fs::exists(target));

  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  dialogs_.save_answer = "file:///tmp/shot.png";
  EXPECT_EQ(error("save_image", {{"imageData", png}, {"defaultFilename", "a.png"}}),
            "URL paths are not supported for saving");
  // A folder that does not exist gives the OS error from the write.
  dialogs_.save_answer = (temp_ / "no-such-folder" / "shot.png").string();
  EXPECT_EQ(error("save_image", {{"imageData", png}, {"defaultFilename", "a.png"}}),
            std::string("Failed to write file: ") + kNoSuchFile);
  // A dialog whose channel closes makes the call fail with "channel closed".
  dialogs_.closes = true;
  EXPECT_EQ(error("save_image", {{"imageData", png}, {"defaultFilename", "a.png"}}), "channel closed");
}

TEST(StructureBase64, DecoderAnswers) {
  struct Case {
    const char* input;
    std::optional<std::string> bytes;
    const char* message;
  };
  // An empty input decodes to no bytes. Padding is required ("TWE" fails), and the standard
  // alphabet accepts '+' and '/' but not '-'. Each number is the byte value of the bad character
  // at its 0-based offset, e.g. the newline at offset 4 of "TWFu\n" gives 10.
  const Case cases[] = {
      {"", std::string(), ""},
      {"TWFu", std::string("Man"), ""},
      {"TWE=", std::string("Ma"), ""},
      {"TQ==", std::string("M"), ""},
      {"TWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTQ==", std::string("ManManManManManManManManManM"), ""},
      {"+/+/", std::string("\xfb\xff\xbf"), ""},
      {"TWE", std::nullopt, "Invalid padding"},
      {"TQ=", std::nullopt, "Invalid padding"},
      {"T", std::nullopt, "Invalid input length: 1"},
      {"TWFuT", std::nullopt, "Invalid input length: 5"},
      {"TWFu\n", std::nullopt, "Invalid symbol 10, offset 4."},
      {"T-Fu", std::nullopt, "Invalid symbol 45, offset 1."},
      {"TR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"TWF=", std::nullopt, "Invalid last symbol 70, offset 2."},
      {"TQ=A", std::nullopt, "Invalid symbol 61, offset 2."},
      {"=AAA", std::nullopt, "Invalid symbol 61, offset 0."},
      {"T===", std::nullopt, "Invalid symbol 61, offset 1."},
      {"TQ==TWFu", std::nullopt, "Invalid symbol 61, offset 2."},
      {"TWE==", std::nullopt, "Invalid symbol 61, offset 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The decoder is called directly and gives either the bytes or an error message.
    auto decoded = decode_base64(c.input);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      // The bytes are compared as a string, so embedded high bytes such as 0xfb must match
      // exactly.
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace selvane::desktop
