// Every analysis command through the selvane-invoke program, as a separate process, on every real
// reconstruction that loads; and the feature record of the largest one against the library.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

#include "../test_support.h"
#include "analysis/features.h"
#include "desktop/analysis/resolution.h"
#include "morphology/swc.h"

namespace selvane::desktop::testing {
namespace {

namespace m = selvane::morphology;
using nlohmann::json;

// Root of the test data; both tests that scan files walk it recursively, so files in every
// subfolder are included.
const fs::path kData = SELVANE_DATA_DIR;
// The invoke program is expected in the build tree's src directory; only the second test asserts
// that it exists before running commands.
const fs::path kInvoke = fs::path(SELVANE_BINARY_DIR) / "src" / "selvane-invoke";

// Result of one run: status stays -1 when popen fails or the child ends without a normal exit; out
// holds standard output and error output together.
struct Outcome {
  int status = -1;
  std::string out;
};

// Wraps text in single quotes for the shell; an embedded quote closes the quoting, adds an escaped
// quote and reopens, so it's is passed as 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string q = "'";
  for (const char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

Outcome invoke_text(const std::string& command, const std::string& args) {
  // Only the program path and the argument text are quoted; the command name goes in as it stands,
  // and 2>&1 routes refusal messages into the captured text.
  const std::string line = shell_quote(kInvoke.string()) + " " + command + " " + shell_quote(args) + " 2>&1";
  Outcome run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 65536> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  // pclose waits for the child and gives its wait status; a child ended by a signal has no exit
  // code and is reported as -1.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A json object holds each key once, so repeated keys can only be sent through invoke_text with
// literal argument text.
Outcome invoke(const std::string& command, const json& args) { return invoke_text(command, args.dump()); }

class AnalysisInvoke : public AppTest {};

// JSON keeps the last of a repeated key; a record that repeats one is refused instead of run with it.
TEST_F(AnalysisInvoke, ARecordThatRepeatsAKeyIsRefused) {
  // In each case the key is repeated inside a nested object; the expected text includes the
  // trailing newline and the exit status is 1.
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"generate_plot", R"({"config":{"csvPath":"a.csv","title":"t","width":1,"height":1,"csvPath":"/x"}})",
       "invalid args `config` for command `generate_plot`: duplicate field `csvPath`\n"},
      {"update_neuron_metadata", R"({"neuronId":1,"metadata":{"a":"1","a":"2"}})",
       "invalid args `metadata` for command `update_neuron_metadata`: duplicate field `a`\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = invoke_text(c.command, c.args);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_EQ(run.out, c.error);
  }
  // The argument object itself is refused alike: which of the two values is meant cannot be known.
  const Outcome run = invoke_text("detect_file_format", R"({"filePath":"a.json","filePath":"b.swc"})");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "invalid args `filePath` for command `detect_file_format`: duplicate field `filePath`\n");
}

TEST_F(AnalysisInvoke, EveryCommandAnswersOnEveryLoadableFile) {
  ASSERT_TRUE(fs::exists(kInvoke)) << kInvoke;
  std::vector<fs::path> swc_files;
  std::vector<fs::path> asc_files;
  for (const auto& entry : fs::recursive_directory_iterator(kData)) {
    const std::string ext = entry.path().extension().string();
    // Only .swc files that the library itself loads as a dendrite are kept, so every command is
    // expected to succeed on each of them; every .asc file is kept because its loading may fail.
    if (ext == ".swc" && m::load_swc_dendrite(entry.path())) swc_files.push_back(entry.path());
    if (ext == ".asc") asc_files.push_back(entry.path());
  }
  ASSERT_GT(swc_files.size(), 15u);
  // Second neuron for compare_neurons, the same for every file.
  const std::string reference = (kData / "neurom" / "Neuron.swc").string();
  for (const fs::path& path : swc_files) {
    const std::string p = path.string();
    auto tree = m::load_swc_dendrite(path);
    // The tree is dereferenced unchecked because the scan above admitted only files that loaded;
    // the first vertex's id text feeds analyse_subtree.
    const std::string first_id = m::vertex_id_to_string(tree->vertices.front().id);
    const std::vector<std::pair<std::string, json>> calls = {
        {"validate_morphology", {{"swcPath", p}, {"strict", false}}},
        {"validate_morphology", {{"swcPath", p}, {"strict", true}, {"compartment", "merged:basal,apical,axon,soma"}}},
        {"extract_morphology_features", {{"swcPath", p}}},
        {"export_to_csv", {{"swcPath", p}, {"outputPath", (temp_ / "out.csv").string()}}},
        {"compute_path_decomposition", {{"swcPath", p}, {"criterion", "combined"}}},
        {"compute_path_decomposition", {{"swcPath", p}, {"criterion", "centrality"}}},
        {"compute_evolving_quadric", {{"swcPath", p}, {"reverse", true}}},
        {"compute_sholl_analysis", {{"swcPath", p}, {"stepSize", 5}}},
        {"compute_lmeasure_metrics", {{"swcPath", p}}},
        {"compute_tortuosity", {{"swcPath", p}}},
        {"analyse_subtree", {{"swcPath", p}, {"vertexId", first_id}}},
        {"compare_neurons", {{"swcPath1", p}, {"swcPath2", reference}}},
        {"get_colored_vertices", {{"swcPath", p}, {"metric", "strahler_order"}}},
        {"get_colored_vertices", {{"swcPath", p}, {"metric", "branch_order"}}},
        {"detect_file_format", {{"filePath", p}}},
    };
    for (const auto& [command, args] : calls) {
      const Outcome run = invoke(command, args);
      // A failure shows at most the first 300 characters of the output.
      EXPECT_EQ(run.status, 0) << command << " " << p << ": " << run.out.substr(0, 300);
      EXPECT_TRUE(json::accept(run.out)) << command << " " << p;
    }
  }
  ASSERT_GT(asc_files.size(), 5u);
  std::size_t loaded = 0;
  for (const fs::path& path : asc_files) {
    const Outcome run = invoke("load_asc_structure", {{"ascPath", path.string()}});
    if (run.status == 0) {
      ++loaded;
      EXPECT_TRUE(json::accept(run.out)) << path;
    } else {
      // rfind with start 0 is a prefix test: a refused ASC file must report the load failure and
      // nothing else first.
      EXPECT_EQ(run.out.rfind("Failed to load ASC file: ", 0), 0u) << path << ": " << run.out;
    }
    // The format is named as ASC even for files whose structure fails to load.
    EXPECT_EQ(invoke("detect_file_format", {{"filePath", path.string()}}).out, "\"NeurolucidaAsc\"\n");
  }
  EXPECT_GT(loaded, 5u);
}

TEST_F(AnalysisInvoke, FeaturesOfTheLargestFileEqualTheLibrary) {
  fs::path largest;
  std::uintmax_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kData)) {
    // Picks the largest .swc file by byte size; on equal sizes the first one met in iteration
    // order is kept.
    if (entry.path().extension() == ".swc" && entry.file_size() > size) {
      size = entry.file_size();
      largest = entry.path();
    }
  }
  const Outcome run = invoke("extract_morphology_features", {{"swcPath", largest.string()}});
  ASSERT_EQ(run.status, 0) << run.out;
  const json answer = json::parse(run.out);
  auto tree = m::load_swc_dendrite(largest);
  // Computes the same record in process, with the same centre function, as the reference for the
  // program's answer.
  auto features = analysis::extract_feature_vector(*tree, analysis_centre(*tree));
  ASSERT_TRUE(features);
  const auto values = analysis::feature_values(*features);
  ASSERT_EQ(answer["featureVector"].size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    // EXPECT_EQ on doubles needs bit-equal values, so the printed JSON must round-trip every
    // feature value exactly.
    EXPECT_EQ(answer["featureVector"][k].get<double>(), values[k]) << analysis::feature_names()[k];
  }
  EXPECT_EQ(answer["nVertices"], features->n_vertices);
  EXPECT_EQ(answer["totalLength"].get<double>(), features->total_length);
  EXPECT_EQ(answer["maxBranchOrder"], features->max_branch_order);
}

}  // namespace
}  // namespace selvane::desktop::testing
