#pragma once
// How an analysis command finds its tree: `swcPath` is a file path or a stored-neuron reference
// ("db:<neuron id>" or "db:<neuron id>:<structure id>"), the optional compartment a name or a
// "merged:" list of names. Also the rebuild of a tree from stored vertex and edge rows and the
// reading of vertex-id texts, which the population loader and the vertex-id commands share.
// Resolution only reads; it never changes stored data.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/database/connection.h"
#include "desktop/database/records.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop {

class DatabaseState;

// Stored id texts by the ids of the vertices rebuilt from them (the table the answers' writers of
// desktop/structures/tree_records.h take; declared here too so that resolution needs no records).
using VertexIdTexts = std::unordered_map<morphology::VertexId, std::string, morphology::VertexIdHash>;

// The tree of `swc_path` and `compartment`, or the error text the calling command answers unchanged.
// With `texts`, the stored id text of every row the tree is rebuilt from is noted there under the id
// its vertex has (an answer names a stored vertex by its text); a tree read from a file notes none.
std::expected<morphology::Dendrite, std::string> load_analysis_dendrite(
    const std::string& swc_path, const std::optional<std::string>& compartment, DatabaseState& state,
    VertexIdTexts* texts = nullptr);

// The name of the neuron `swc_path` names, so that what is made from it can say which neuron it
// shows: a stored neuron's name, or a file's name without its extension. Fails with the resolver's
// texts ("Invalid neuron ID in db path", "Failed to get neuron: {}", "Neuron not found").
std::expected<std::string, std::string> analysis_neuron_name(const std::string& swc_path,
                                                             DatabaseState& state);

// The tree of one stored structure: from its vertex and edge rows, or, when it has no vertex rows,
// from its neuron's source file.
std::expected<morphology::Dendrite, std::string> load_dendrite_from_db(DatabaseState& state,
                                                                       std::int64_t structure_id,
                                                                       VertexIdTexts* texts = nullptr);

// The tree of stored structures as their neuron's file gives it: one structure alone (a compartment's
// node quadrics about its neuron's centre, the stored node quadric sum), or several merged as a file's
// compartments merge: structure after structure in the order given, each keeping its own path
// distances, a sample that several of them hold being one vertex id. The merge of no structure with
// rows is an empty tree. Errors: "Failed to get structure: {}", "Structure not found" (one structure
// only), "Failed to get vertices: {}", "Failed to get edges: {}".
std::expected<morphology::Dendrite, std::string> stored_tree(sql::Connection& connection,
                                                             const std::vector<std::int64_t>& structure_ids);
std::expected<morphology::Dendrite, std::string> merge_stored_structures(
    sql::Connection& connection, const std::vector<std::int64_t>& structure_ids,
    VertexIdTexts* texts = nullptr);

// Trees from stored rows, each vertex with its stored radius. Both never fail: edges whose ends name no vertex row are dropped. The
// structure builder takes every parent text as an id; the general builder (rows gathered from
// several structures or databases, in any order) takes a parent text only when it is the id text
// of one of the rows or a decimal number, and makes the vertex a root otherwise.
morphology::Dendrite build_dendrite_from_rows(const std::vector<VertexRecord>& vertices,
                                              const std::vector<EdgeRecord>& edges);
morphology::Dendrite build_dendrite_from_structure_rows(const std::vector<VertexRecord>& vertices,
                                                        const std::vector<EdgeRecord>& edges);

// A decimal text (optional "+", digits only, value below 2^128) is that number; any other text is
// hashed (SipHash-1-3, zero keys, over its UTF-8 bytes and one 0xFF byte) into the low 64 bits.
morphology::VertexId parse_vertex_id(std::string_view text);

// SipHash-1-3 with the two 64-bit keys given, over `bytes`.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// "Failed to get vertices: {}" and "Failed to get edges: {}" with the database's own text.
std::string err_get_vertices(const std::string& database_error);
std::string err_get_edges(const std::string& database_error);

// The pieces of `text` between the separators, each trimmed of Unicode white space, empty pieces
// dropped, order kept.
std::vector<std::string> split_trimmed_nonempty(std::string_view text, char separator);

// The list of names as messages show it: ["a", "b"], with quotation marks, backslashes and control
// characters escaped by a backslash.
std::string quoted_name_list(const std::vector<std::string>& names);

// The first vertex without a parent in vertex order, as the centre of Sholl-type measures; the
// origin when every vertex has a parent.
morphology::Vec3 analysis_centre(const morphology::Dendrite& tree);

}  // namespace selvane::desktop
