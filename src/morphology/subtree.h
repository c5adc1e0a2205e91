#pragma once
// The part of a tree that hangs below one vertex, as a tree of its own.
#include <optional>

#include "morphology/tree.h"

namespace selvane::morphology {

// None when no vertex has `id`. Path distances stay those of the whole tree; the chosen vertex (all
// vertices with its id) loses its parent. Cycles of children lists end: no id is queued twice.
std::optional<Dendrite> extract_subtree(const Dendrite& tree, VertexId id);

}  // namespace selvane::morphology
