#include "morphology/neuron.h"

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "test_files.h"

namespace selvane::morphology {
namespace {

using testing::TempFolder;

// Soma 1 at the origin; two basal trees hang from it (2-3 and 4); an axon 5-6; an apical sample 8
// whose parent 7 is of type 5 (in no compartment); a basal sample 9 whose parent 99 is in no line.
constexpr std::string_view kCell =
    "# soma, axon, basal and apical samples\n"
    "1 1 0 0 0 5 -1\n"
    "2 3 1 0 0 1 1\n"
    "3 3 2 0 0 1 2\n"
    "4 3 0 1 0 1 1\n"
    "5 2 0 -1 0 1 1\n"
    "6 2 0 -3 0 1 5\n"
    "7 5 0 0 2 1 1\n"
    "8 4 0 0 5 1 7\n"
    "9 3 7 7 7 1 99\n";

TEST(NeuronFromSwcFile, CompartmentsOfACell) {
  TempFolder folder;
  const auto path = folder.write("cell.large.swc", kCell);
  auto neuron = neuron_from_swc_file(path);
  ASSERT_TRUE(neuron.has_value()) << neuron.error().display();
  EXPECT_EQ(neuron->name, "cell.large");
  EXPECT_EQ(neuron->source_path, path.string());
  EXPECT_FALSE(neuron->metadata.species.has_value());
  EXPECT_TRUE(neuron->metadata.extra.empty());

  ASSERT_TRUE(neuron->soma.has_value());
  ASSERT_EQ(neuron->soma->vertices.size(), 1u);
  EXPECT_FALSE(neuron->soma->vertices[0].node_quadric.has_value());  // it is the centre

  ASSERT_TRUE(neuron->basal_dendrite.has_value());
  const auto& basal = neuron->basal_dendrite->vertices;
  ASSERT_EQ(basal.size(), 5u);  // 2, 3, 4, 9, then the attachment vertex 1
  EXPECT_EQ(basal[3].id, VertexId{9});
  EXPECT_FALSE(basal[3].parent.has_value());  // parent 99 is in no line: a root, no edge
  const Vertex& attachment = basal[4];
  EXPECT_EQ(attachment.id, VertexId{1});
  EXPECT_FALSE(attachment.parent.has_value());
  EXPECT_EQ(attachment.children, (std::vector<VertexId>{2, 4}));
  EXPECT_EQ(attachment.degree, 2u);
  EXPECT_EQ(attachment.is_branch_point, true);
  EXPECT_EQ(attachment.path_distance, 0.0);
  EXPECT_EQ(attachment.x(), 0.0);
  EXPECT_EQ(basal[1].path_distance, 2.0);
  EXPECT_EQ(basal[0].degree, 2u);
  ASSERT_EQ(neuron->basal_dendrite->edges.size(), 3u);
  EXPECT_EQ(neuron->basal_dendrite->edges[0].vertex1, VertexId{1});
  for (const Vertex& v : basal) EXPECT_FALSE(v.radius.has_value());

  ASSERT_TRUE(neuron->axon.has_value());
  EXPECT_EQ(neuron->axon->vertices.size(), 3u);
  EXPECT_EQ(neuron->axon->vertices[1].path_distance, 3.0);

  ASSERT_TRUE(neuron->apical_dendrite.has_value());
  const auto& apical = neuron->apical_dendrite->vertices;
  ASSERT_EQ(apical.size(), 2u);
  EXPECT_EQ(apical[1].id, VertexId{7});  // the type-5 parent becomes the attachment vertex
  EXPECT_EQ(apical[0].path_distance, 3.0);

  // The whole-file tree of the same file keeps every radius, and rejects the missing parent 99.
  auto whole = load_swc_dendrite(path);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().display(), "Structure error: Parent sample 99 not found for sample 9");
}

TEST(NeuronFromSwcFile, CentreAndAbsentCompartments) {
  TempFolder folder;
  // Only basal samples, no -1 parent: the centre is the first sample, so it has no node quadric.
  const auto path = folder.write(".swc", "5 3 1 1 1 1 6\n6 3 1 1 4 1 5\n");
  auto neuron = neuron_from_swc_file(path);
  ASSERT_TRUE(neuron.has_value());
  EXPECT_EQ(neuron->name, ".swc");
  EXPECT_FALSE(neuron->soma.has_value());
  EXPECT_FALSE(neuron->axon.has_value());
  EXPECT_FALSE(neuron->apical_dendrite.has_value());
  ASSERT_TRUE(neuron->basal_dendrite.has_value());
  EXPECT_FALSE(neuron->basal_dendrite->vertices[0].node_quadric.has_value());
  EXPECT_TRUE(neuron->basal_dendrite->vertices[1].node_quadric.has_value());

  // Without soma the centre is the mean of the samples with parent -1, of any type.
  const auto roots = folder.write("roots.swc", "1 3 0 0 0 1 -1\n2 2 2 0 0 1 -1\n3 3 1 0 0 1 1\n");
  auto rooted = neuron_from_swc_file(roots);
  ASSERT_TRUE(rooted.has_value());
  EXPECT_FALSE(rooted->basal_dendrite->vertices[1].node_quadric.has_value());  // sample 3 is at (1, 0, 0)
}

TEST(NeuronName, StemRules) {
  EXPECT_EQ(neuron_name_from_path("/data/cell.large.swc"), "cell.large");
  EXPECT_EQ(neuron_name_from_path("/data/.swc"), ".swc");
  EXPECT_EQ(neuron_name_from_path("/data/noext"), "noext");
  EXPECT_EQ(neuron_name_from_path("/data/a..swc"), "a.");
  EXPECT_EQ(neuron_name_from_path("/data/cell.swc/"), "cell");
  EXPECT_EQ(neuron_name_from_path("/"), "unknown");
  EXPECT_EQ(neuron_name_from_path("/data/.."), "unknown");
  EXPECT_EQ(neuron_name_from_path("/data/caf\xe9.swc"), "unknown");
}

TEST(LoadCompartmentFromFile, NamesAndErrorTexts) {
  TempFolder folder;
  const auto path =
      folder.write("cell.swc", "1 1 0 0 0 5 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 2 0 -1 0 1 1\n");
  const auto text = [&](std::optional<std::string> name, const std::filesystem::path& p) {
    auto r = load_compartment_from_file(p, name);
    return r ? "ok " + std::to_string(r->vertices.size()) : r.error();
  };
  struct Case {
    std::optional<std::string> name;
    std::string result;
  } cases[] = {
      {std::nullopt, "ok 4"},
      {"Soma", "ok 1"},
      {"AXON", "ok 2"},
      {"Basal Dendrites", "ok 3"},
      {"dendrite", "ok 3"},
      {"basal", "ok 3"},
      {" basal",
       "Unknown compartment type: ' basal'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite"},
      {"Apical Dendrite", "Compartment 'Apical Dendrite' not found in neuron"},
      {"APICAL", "Compartment 'APICAL' not found in neuron"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.name, path), c.result) << c.name.value_or("(none)");

  auto basal = load_compartment_from_file(path, std::string("basal"));
  ASSERT_TRUE(basal.has_value());
  for (const Vertex& v : basal->vertices) EXPECT_FALSE(v.radius.has_value());
  auto whole = load_compartment_from_file(path, std::nullopt);
  for (const Vertex& v : whole->vertices) EXPECT_TRUE(v.radius.has_value());

  // An unreadable file is reported before a compartment name that is not in the table.
  const auto missing = folder.path() / "missing.swc";
  EXPECT_EQ(text(std::string("nonsense"), missing),
            "Failed to load neuron: I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(text(std::nullopt, missing),
            "Failed to load SWC file: I/O error: No such file or directory (os error 2)");
  const auto broken = folder.write("broken.swc", "1 1 0 0 0 5 -1\n2 3 1 0 0 1 7\n");
  EXPECT_EQ(text(std::nullopt, broken),
            "Failed to load SWC file: Structure error: Parent sample 7 not found for sample 2");
  EXPECT_EQ(text(std::string("basal"), broken), "ok 1");
}

TEST(BuildCompartment, ChildBeforeParentAndSharedAttachment) {
  // Group sample 3 names 2 (listed after it); sample 2 hangs from soma sample 1.
  const std::vector<SwcSample> all = {
      {1, 1, 0, 0, 0, 1, -1}, {3, 3, 2, 0, 0, 1, 2}, {2, 3, 1, 0, 0, 1, 1}, {4, 3, 1, 1, 0, 1, 2}};
  const std::vector<SwcSample> group = {all[1], all[2], all[3]};
  const Dendrite tree = build_compartment(group, all, {0, 0, 0});
  ASSERT_EQ(tree.vertices.size(), 4u);
  EXPECT_EQ(tree.vertices[1].children, (std::vector<VertexId>{3, 4}));
  EXPECT_EQ(tree.vertices[1].degree, 3u);
  EXPECT_EQ(tree.vertices[1].is_branch_point, true);
  EXPECT_EQ(tree.vertices[0].path_distance, 2.0);
  EXPECT_EQ(tree.vertices[3].id, VertexId{1});
  EXPECT_EQ(tree.edges.size(), 3u);
}

}  // namespace
}  // namespace selvane::morphology
