// generate_dendrogram on SWC files and on stored neurons.
#include <gtest/gtest.h>

#include "../plot_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Needs only the base fixture's database and helpers.
class Dendrogram : public PlotDatabaseTest {};

// A root with a leaf at distance 5 and a child at 3 that has leaves at path distances 7 and 8.
constexpr const char* kExample = R"(1 3 0 0 0 1 -1
2 3 5 0 0 1 1
3 3 0 3 0 1 1
4 3 0 3 4 1 3
5 3 0 -2 0 1 3
)";

TEST_F(Dendrogram, FileTreeLayoutAndTexts) {
  write_text(temp_ / "example.swc", kExample);
  const auto result = ordered("generate_dendrogram", {{"swcPath", (temp_ / "example.swc").string()}});
  EXPECT_EQ(keys(result), (std::vector<std::string>{"nodes", "edges", "maxDepth", "maxPathDistance", "width",
                                                    "svg", "newick"}));
  EXPECT_EQ(keys(result["nodes"][0]),
            (std::vector<std::string>{"vertexId", "depth", "xPosition", "yPosition", "pathDistance",
                                      "isTerminal", "isBranchPoint", "nDescendants"}));
  EXPECT_EQ(keys(result["edges"][0]), (std::vector<std::string>{"sourceIdx", "targetIdx", "length"}));
  std::vector<std::string> ids;
  std::vector<double> x;
  for (const auto& n : result["nodes"]) {
    ids.push_back(n["vertexId"]);
    x.push_back(n["xPosition"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // Leaves 2, 4 and 5 take x = 0, 1 and 2, and each parent sits midway between its children: node
  // 3 at (1+2)/2 = 1.5, the root at (0+1.5)/2 = 0.75.
  EXPECT_EQ(x, (std::vector<double>{0.75, 0, 1.5, 1, 2}));
  EXPECT_EQ(result["nodes"][0]["nDescendants"], 4);
  // Edge 3 runs from the root (index 0) to node 3 (index 2), with length 3.
  EXPECT_EQ(result["edges"][3].dump(), R"({"sourceIdx":0,"targetIdx":2,"length":3.0})");
  EXPECT_EQ(result["maxDepth"], 2);
  // Node 5 is 3 from the root to node 3 plus 5 from (0,3) to (0,-2), which makes 8; node 4 is 3+4
  // = 7.
  EXPECT_EQ(result["maxPathDistance"], 8);
  EXPECT_EQ(result["width"], 3);
  // Newick names use zero-based node indices, so vertices 2, 4 and 5 appear as n1, n3 and n4.
  EXPECT_EQ(result["newick"], "(n1:5,(n3:7,n4:8):3):0;");
  const std::string svg = result["svg"];
  EXPECT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600")"));
  EXPECT_NE(svg.find(R"(<path d="M 312.5 50.0 L 50.0 50.0 L 50.0 300.0")"), std::string::npos);
  EXPECT_TRUE(svg.ends_with("</svg>"));
}

TEST_F(Dendrogram, StoredNeuronAndResolverErrors) {
  import_data({"neurom/Neuron.swc"});
  const auto id = scalar("SELECT id FROM neurons");
  // "db:" followed by a neuron id loads the stored neuron; its layout must match the one read from
  // the same file.
  const auto stored = call("generate_dendrogram", {{"swcPath", "db:" + std::to_string(id)}});
  const auto file = call("generate_dendrogram", {{"swcPath", (kDataDir / "neurom/Neuron.swc").string()}});
  EXPECT_EQ(stored["width"], file["width"]);
  EXPECT_EQ(stored["maxDepth"], file["maxDepth"]);
  EXPECT_GT(stored["nodes"].size(), 100u);
  EXPECT_EQ(stored["nodes"].size(), file["nodes"].size());

  // Text after "db:" that is not a number is rejected with its own message.
  EXPECT_EQ(call_error("generate_dendrogram", {{"swcPath", "db:x"}}), "Invalid neuron ID in db path");
  EXPECT_TRUE(call_error("generate_dendrogram", {{"swcPath", (temp_ / "none.swc").string()}})
                  .starts_with("Failed to "));
}

}  // namespace
}  // namespace selvane::desktop::testing
