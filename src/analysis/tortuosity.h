#pragma once
// Branch tortuosity: for every tip (a vertex with no children, in vertex-list order) the walk up the
// parent links to the first branch point or root, with the length travelled along the edges compared
// to the straight-line distance between the two ends. Lengths in micrometres.
//
// Never fails; the tree is only read. A tree without vertices gives an empty list. A single vertex is
// its own root and tip: one record with path length 0 and tortuosity 1. A branch whose parent chain
// reaches an id that is no vertex of the tree gets no record, and neither does one whose chain comes
// back to a vertex it already passed (a loop of parent links in malformed input).
#include <vector>

#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis {

struct BranchTortuosity {
  morphology::VertexId start_id = 0;  // where the walk stopped: first branch point above the tip, or root
  morphology::VertexId end_id = 0;    // the tip
  double path_length = 0;             // sum of the edge lengths walked
  double euclidean_distance = 0;      // tip to start vertex
  double tortuosity = 1;              // path_length / euclidean_distance; 1 when the distance <= 1e-10
};

std::vector<BranchTortuosity> branch_tortuosity(const morphology::Dendrite& tree);

}  // namespace selvane::analysis
