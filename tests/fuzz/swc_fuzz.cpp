// Fuzz target: SWC text through the reader, the tree builder and the analyses that run on what
// they read. Any crash, hang or sanitizer report is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/evolving_quadric.h"
#include "analysis/features.h"
#include "analysis/lmeasure.h"
#include "analysis/path_decomposition.h"
#include "analysis/sholl.h"
#include "analysis/tortuosity.h"
#include "analysis/validation.h"
#include "morphology/swc.h"

using namespace selvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto samples = morphology::parse_swc_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!samples) return 0;
  auto tree = morphology::build_dendrite(std::move(*samples));
  if (!tree) return 0;
  // Large trees only slow the search down; their paths are the same as a small tree's.
  if (tree->vertices.size() > 2000) return 0;
  const morphology::Vec3 centre{0, 0, 0};
  // A Sholl profile's work is the edges plus their crossings, which grow with the spheres for every
  // long edge; the summary inside the feature vector visits each sphere at most once. Far-reaching
  // trees get only what stays quick, and the refusal past each limit.
  double radius = 0;
  for (const morphology::Vertex& v : tree->vertices) {
    const double d = std::hypot(v.x() - centre[0], v.y() - centre[1], v.z() - centre[2]);
    if (d > radius) radius = d;
  }
  const double spheres = radius / 10.0;
  if (spheres <= 2'000'000 || spheres > static_cast<double>(analysis::kMaxShollSpheres)) {
    (void)analysis::extract_feature_vector(*tree, centre);
  }
  if (spheres <= 20'000 || spheres > static_cast<double>(analysis::kMaxShollBins)) {
    (void)analysis::sholl_analysis(*tree, centre, 10.0, std::nullopt);
  }
  (void)analysis::lmeasure_metrics(*tree, centre);
  (void)analysis::branch_tortuosity(*tree);
  (void)analysis::count_connected_components(*tree);
  (void)analysis::evolving_quadric(*tree);
  for (const auto& criterion : {analysis::PathCriterion::length(), analysis::PathCriterion::straightness(),
                                analysis::PathCriterion::centrality(), analysis::PathCriterion::radius()}) {
    (void)analysis::decompose_paths(tree->vertices, tree->edges, criterion);
  }
  return 0;
}
