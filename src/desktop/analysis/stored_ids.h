#pragma once
// The names of a stored neuron's vertices in the commands' answers. A tree rebuilt from stored rows
// carries ids made from the rows' id texts (decimal texts read as numbers, others hashed); an answer
// that names vertices of a stored neuron gives back the stored texts, so that a vertex has one name
// in every view: the one the page's drawing of the neuron carries. The texts are those of the very
// rows the tree was rebuilt from (load_analysis_dendrite notes them), so a tree that could be read is
// always named by them, and rows that cannot be read refuse the tree itself.
#include <string>

#include "desktop/structures/tree_records.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

// The name of an id in an answer: its stored text when the table has one, else its decimal text.
std::string id_text(const VertexIdTexts& texts, morphology::VertexId id);

}  // namespace selvane::desktop
