#pragma once
// What the structures of a stored neuron that lost their vertex rows may be written again from: its
// source file's samples while they are still the samples the neuron's other rows hold, or the samples
// its whole tree's rows hold by themselves. A file changed since the neuron was stored (a sample
// moved, retyped, re-parented, added or removed) is not the stored neuron, and rows written from it
// would mix two reconstructions.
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

// The samples that the rows of whole tree `structure_id` hold by themselves, in row order (the order
// of the file they were stored from): ids, types, positions, radii (0 where none is stored) and
// parents. Fails, saying why, when a row carries no SWC type (rows stored by earlier builds) or an id
// that names no sample.
std::expected<std::vector<morphology::SwcSample>, std::string> samples_of_whole_tree(
    std::int64_t structure_id, const std::vector<VertexRecord>& rows);

}  // namespace selvane::desktop
