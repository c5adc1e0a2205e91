#pragma once
// One edge record rebuilt from two vertex ids and their positions (micrometres), as the database
// does when it rebuilds a stored structure's edges from stored vertex pairs.
//
// The quadrics are those of every other edge of the system: with L the distance between the two
// positions and d the unit direction from the first to the second, the complement quadric
// L (I - d d^T) and the direction quadric L d d^T. Two coincident positions give zero quadrics, the
// same as the tree builders give, so a rebuilt tree sums to what the original tree summed to.
// Never fails.
#include "morphology/matrix.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis {

morphology::Edge segment_quadrics(morphology::VertexId id1, const morphology::Vec3& position1,
                                  morphology::VertexId id2, const morphology::Vec3& position2);

}  // namespace selvane::analysis
