#pragma once
// Whether a source file is still the stored neuron whose structures lost their vertex rows: its samples
// must be those the neuron's rows left hold, and its trees must agree with what is still stored of
// each lost structure itself (its counts, length and summed quadrics). Also the samples that a whole
// tree's rows hold by themselves. A file changed since the neuron was stored (a sample moved, retyped,
// re-parented, added or removed) is not the stored neuron, and a tree answered or rows written from
// it would mix two reconstructions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "desktop/database/records.h"
#include "morphology/tree.h"

namespace selvane::desktop {

// The vertex rows one structure of a neuron has left (none when they were lost).
struct StructureRowsLeft {
  std::int64_t id = 0;
  std::optional<std::string> type;  // structure_type
  std::vector<VertexRecord> rows;
};

// Why `samples` (a file's, in file order) are not the neuron whose structures have `left`; none when
// they are. Every row must be the sample its id names ("S-" and the sample id, S its structure),
// at the very same position, with the same radius, SWC type and parent where the row stores them.
// The whole tree's rows must be all of the file's samples; a compartment's own rows (all but the
// samples outside it that its own hang from) all the samples of its type; and every compartment type
// the file holds must have a stored structure. Samples that no row left holds (those of a lost
// compartment, without whole-tree rows) are compared with nothing.
std::optional<std::string> samples_differ(const std::vector<morphology::SwcSample>& samples,
                                          const std::vector<StructureRowsLeft>& left);

// What is still stored of a structure that lost its vertex rows: its structure row (vertex and edge
// counts, total length) and its summed quadric rows ("structure_node", "structure_edge",
// "structure_y_edge"; those missing are not compared).
struct LostStructureSummary {
  const DendriticStructureRecord* structure = nullptr;
  std::vector<QuadricMatrixRecord> quadrics;
};

// Why `tree` (the file's tree of the structure's kind: its whole tree, or its compartment, none when
// the file has no such compartment) is not the lost structure; none when it agrees. Counts must be
// equal; the length and the quadrics, sums of many terms whose last bits follow the order of the
// terms, within a billionth of their size. A structure of another type is not compared.
std::optional<std::string> summary_differs(const LostStructureSummary& lost,
                                           const morphology::Dendrite* tree);

// The samples that the rows of whole tree `structure_id` hold by themselves, in row order (the order
// of the file they were stored from): ids, types, positions, radii (0 where none is stored) and
// parents. Fails, saying why, when a row carries no SWC type (rows stored by earlier builds) or an id
// that names no sample.
std::expected<std::vector<morphology::SwcSample>, std::string> samples_of_whole_tree(
    std::int64_t structure_id, const std::vector<VertexRecord>& rows);

}  // namespace selvane::desktop
