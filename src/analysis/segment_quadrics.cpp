#include "analysis/segment_quadrics.h"

namespace selvane::analysis {

morphology::Edge segment_quadrics(morphology::VertexId id1, const morphology::Vec3& position1,
                                  morphology::VertexId id2, const morphology::Vec3& position2) {
  // One construction of the edge quadrics for the whole system: a stored edge rebuilt here must
  // carry exactly the matrices the tree builder gave it.
  const morphology::EdgeQuadrics q = morphology::edge_quadrics(position1, position2);
  morphology::Edge edge;
  edge.complement_quadric = q.complement;
  edge.direction_quadric = q.direction;
  edge.vertex1 = id1;
  edge.vertex2 = id2;
  edge.position1 = position1;
  edge.position2 = position2;
  return edge;
}

}  // namespace selvane::analysis
