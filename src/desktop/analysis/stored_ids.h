#pragma once
// The names of a stored neuron's vertices in the commands' answers. A tree rebuilt from stored rows
// carries ids made from the rows' id texts (decimal texts read as numbers, others hashed); an answer
// that names vertices of a stored neuron gives back the stored texts, so that a vertex has one name
// in every view: the one the page's drawing of the neuron carries.
#include <string>

#include "desktop/structures/tree_records.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

class DatabaseState;

// For "db:<neuron id>" and "db:<neuron id>:<structure id>" the stored id texts of every structure of
// that neuron, by the ids its rebuilt trees carry. Any problem (no such form, no database, a failed
// read) gives an empty table, and the ids are answered as decimal texts.
VertexIdTexts stored_id_texts(const std::string& swc_path, DatabaseState& state);

// The name of an id in an answer: its stored text when the table has one, else its decimal text.
std::string id_text(const VertexIdTexts& texts, morphology::VertexId id);

}  // namespace selvane::desktop
