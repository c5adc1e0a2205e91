#pragma once
// Recompute of the stored evolving quadrics: for every structure of every stored neuron, the
// per-structure series (persistent_quadrics, quadric mode "direction") and, with a path criterion,
// the per-path series (path_persistent_quadrics), built from the structure's stored vertex and edge
// rows. A structure without vertex rows is first written again from what is still the stored neuron
// (desktop/database/lost_rows.h): its source SWC file while the file's samples are those the
// neuron's other rows store and its trees agree with what is stored of each lost structure, else the
// samples its whole tree's rows hold. A structure that had vertices and stays without rows, whatever
// the reason (a changed, missing or unreadable file, a type no source gives, a failed write), is
// named in the answer's error ("Left without rows: neuron {name} (id={id}), structure {id} ({type}):
// {why}"; after "Operation cancelled; " when the run was stopped) while success still says only
// whether the run was cancelled.
//
// Progress goes to the page as "pq-progress" events; a trace of the work, every line beginning
// "[recompute_pq]", goes to standard output. The run holds the connection lock throughout and stops
// at its next check once a Stop reaches it.
//
// What is skipped: a structure that already has "direction" rows and, when a criterion is given,
// needs no paths or whose neuron already has the path rows of every compartment that has edges.
// Paths of a neuron are therefore always recomputed together, so their indices stay those of a
// fresh run. Trees rebuilt from rows get ids from their row order, so two runs over the same rows
// write identical rows.
//
// Stored rows are only ever replaced, never removed first: a structure's series goes in the
// transaction that writes its new one, and a target's paths in the one transaction that writes the
// neuron's new paths at the end of the neuron. A structure whose rows cannot be read ends the run with
// "Failed to get vertices of structure {id}: {error}" (or edges), its rows as they were.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"

namespace selvane::desktop {

// The payload of "pq-progress": structures examined so far (this one included), the run's total,
// the neuron's name, and the phase ("skipping", "computing" or "decomposing paths").
struct PqProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string current_neuron;
  std::string phase;
};

struct RecomputeEvolvingResult {
  bool success = true;
  std::uint64_t structures_processed = 0;
  std::uint64_t structures_with_data = 0;
  std::optional<std::string> error;
  std::uint64_t neurons_found = 0;
  std::uint64_t total_structures = 0;
  std::uint64_t skipped_existing = 0;
};

void to_json(nlohmann::ordered_json& j, const PqProgress& r);
void to_json(nlohmann::ordered_json& j, const RecomputeEvolvingResult& r);

// The stored criterion text of the criterion argument: empty for none or "", "combined_" and the
// four weights with two decimals for "combined", else the argument itself.
std::string criterion_text(const std::optional<std::string>& criterion, double w_length,
                           double w_straightness, double w_centrality, double w_radius);

// {criterion?, wLength?, wStraightness?, wCentrality?, wRadius?, force?, quadricMode?}
// -> RecomputeEvolvingResult; success false with error "Operation cancelled" after a cancellation.
CommandResult recompute_evolving_quadrics(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
