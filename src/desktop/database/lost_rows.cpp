/*
 * Chooses where the structures of a stored neuron that lost their vertex rows get their trees:
 * lost_rows_source reads what rows are left, tries the neuron's source file against them, and
 * falls back to the samples held by a whole tree's rows. A serving source carries a neuron built
 * from its samples and, once a whole tree was needed, that tree cached in `whole`. Loads then call
 * lost_structure_tree on the chosen source, and the refusal and label helpers word what answers
 * say when nothing serves.
 */
#include "desktop/database/lost_rows.h"

#include <utility>

#include <fmt/format.h>

#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/stored_samples.h"
#include "desktop/database/tree_queries.h"
#include "morphology/neuron.h"
#include "morphology/swc.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;

namespace {

// The compartment of the neuron that a structure of `type` stores; nullptr for another type.
const std::optional<m::Dendrite>* compartment_of(const m::Neuron& neuron,
                                                 const std::optional<std::string>& type) {
  // No type means no compartment here; whole-tree types are handled by the callers before this is
  // reached.
  if (!type) return nullptr;
  if (*type == "soma") return &neuron.soma;
  if (*type == "axon") return &neuron.axon;
  if (*type == "basal" || *type == "basal_dendrite") return &neuron.basal_dendrite;
  if (*type == "apical" || *type == "apical_dendrite") return &neuron.apical_dendrite;
  return nullptr;
}

// Why the source's trees are not the lost structures, as far as what is stored of them tells; none
// when every lost structure that can be compared agrees.
std::expected<std::optional<std::string>, std::string> lost_structures_differ(
    sql::Connection& connection, const std::vector<const DendriticStructureRecord*>& lost,
    LostRowsSource& source) {
  // A comparison that cannot be made is a hard failure, but a tree that does not match, or samples
  // that build no tree, is only a reason to refuse the file.
  for (const DendriticStructureRecord* s : lost) {
    const m::Dendrite* tree = nullptr;
    if (is_whole_tree_type(s->structure_type)) {
      // The whole tree is built at most once per source and kept, success or error, so
      // lost_structure_tree can reuse it.
      if (!source.whole) {
        auto built = m::build_dendrite(source.samples);
        source.whole = built ? std::expected<m::Dendrite, std::string>(std::move(*built))
                             : std::unexpected(built.error().display());
      }
      if (!*source.whole) return fmt::format("its samples make no tree: {}", source.whole->error());
      tree = &**source.whole;
    } else if (const auto* part = compartment_of(*source.neuron, s->structure_type)) {
      // A compartment the file lacks leaves `tree` null, and summary_differs gets nullptr to
      // compare with what is stored.
      if (*part) tree = &**part;
    } else {
      // Types that map to no tree cannot be compared and do not count against the file.
      continue;
    }
    auto quadrics = get_structure_quadrics(connection, *s->id);
    if (!quadrics) {
      return std::unexpected(
          fmt::format("Failed to get quadric matrices of structure {}: {}", *s->id, quadrics.error()));
    }
    if (auto why = summary_differs({s, std::move(*quadrics)}, tree)) return why;
  }
  return std::nullopt;
}

}  // namespace

SourceFile read_source_file(const NeuronRecord& neuron, const std::optional<fs::path>& directory) {
  SourceFile file;
  file.stored = neuron.source_file;
  // With no stored name, `path`, `samples` and `read_error` all stay none, which lost_rows_source
  // reads as "no source file is recorded".
  if (!file.stored) return file;
  file.path = resolve_source_path(*file.stored, directory);
  if (!file.path) return file;
  if (auto samples = m::parse_swc_file(*file.path)) {
    file.samples = std::move(*samples);
  } else {
    file.read_error = samples.error().display();
  }
  return file;
}

std::expected<LostRowsSource, std::string> lost_rows_source(
    sql::Connection& connection, const std::vector<DendriticStructureRecord>& structures, SourceFile file) {
  LostRowsSource source;
  source.file = std::move(file);
  const SourceFile& found = source.file;
  std::vector<StructureRowsLeft> left;
  std::vector<const DendriticStructureRecord*> lost;
  bool rows_left = false;
  for (const DendriticStructureRecord& s : structures) {
    // A structure without an id has no rows to read and is neither lost nor left.
    if (!s.id) continue;
    auto rows = get_vertices(connection, *s.id);
    if (!rows)
      return std::unexpected(fmt::format("Failed to get vertices of structure {}: {}", *s.id, rows.error()));
    // Empty rows mark the structure as lost; every structure read also goes into `left` for the
    // comparison with the file.
    if (rows->empty()) lost.push_back(&s);
    rows_left = rows_left || !rows->empty();
    left.push_back({*s.id, s.structure_type, std::move(*rows)});
  }
  const fs::path path = found.path.value_or(fs::path());

  if (found.samples) {
    // With no rows left at all there is nothing to hold the file against, so it is not refused at
    // this step.
    if (rows_left) source.file_refused = samples_differ(*found.samples, left);
    // Only a whole tree's rows are read further: the others go before the lost trees are built.
    std::erase_if(left,
                  [](const StructureRowsLeft& s) { return !is_whole_tree_type(s.type) || s.rows.empty(); });
    if (!source.file_refused) {
      // The samples move out of `file`, so after this `file.samples` is none whichever way the
      // check goes.
      source.samples = std::move(*source.file.samples);
      source.file.samples.reset();
      source.neuron = m::neuron_from_samples(source.samples, path);
      auto differs = lost_structures_differ(connection, lost, source);
      if (!differs) return std::unexpected(differs.error());
      // None means every comparable lost structure agrees, and the file serves.
      if (!*differs) return source;
      source.file_refused = std::move(*differs);
      // Clears what the file gave so a refused file leaves no neuron, samples or cached tree
      // behind the fallback.
      source.neuron.reset();
      source.samples.clear();
      source.whole.reset();
    }
  }

  for (const StructureRowsLeft& whole : left) {
    // Repeated because `left` is filtered only when the file read.
    if (!is_whole_tree_type(whole.type) || whole.rows.empty()) continue;
    auto samples = samples_of_whole_tree(whole.id, whole.rows);
    if (!samples) {
      // Only the first whole tree with rows is tried; its failure is kept for the refusal text.
      source.rows_refused = samples.error();
      source.whole_tree_rows = whole.id;
      break;
    }
    source.neuron = m::neuron_from_samples(*samples, path);
    source.samples = std::move(*samples);
    source.whole_tree_rows = whole.id;
    return source;
  }

  std::string why;
  // The file's refusal outranks the reasons it was absent, since only a file that read can have
  // been refused.
  if (source.file_refused) {
    why = "the source file no longer holds the stored neuron: " + *source.file_refused;
  } else if (!found.stored) {
    why = "no source file is recorded";
  } else if (!found.path) {
    why = fmt::format("the source file {} is not found", *found.stored);
  } else {
    why = fmt::format("the source file {} cannot be read: {}", path_text(*found.path),
                      found.read_error.value_or(""));
  }
  // For example "the source file a.swc is not found, and the rows of whole tree 7 do not give its
  // samples: ..." names both failures.
  if (source.rows_refused) {
    why += fmt::format(", and the rows of whole tree {} do not give its samples: {}", *source.whole_tree_rows,
                       *source.rows_refused);
  }
  source.refused = std::move(why);
  return source;
}

std::expected<LostRowsSource, std::string> lost_structure_source(sql::Connection& connection,
                                                                 const NeuronRecord& neuron,
                                                                 const std::optional<fs::path>& directory) {
  auto structures = list_structures(connection, neuron.id.value_or(0));
  if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
  return lost_rows_source(connection, *structures, read_source_file(neuron, directory));
}

std::expected<std::optional<m::Dendrite>, std::string> lost_structure_tree(
    const LostRowsSource& source, const std::optional<std::string>& type) {
  // With no neuron nothing serves, and the source's `refused` says why.
  if (!source.neuron) return std::nullopt;
  if (is_whole_tree_type(type)) {
    if (source.whole) {
      if (!*source.whole) return std::unexpected(source.whole->error());
      // Returns a copy of the cached tree; the source itself is const and keeps its own.
      return **source.whole;
    }
    auto built = m::build_dendrite(source.samples);
    if (!built) return std::unexpected(built.error().display());
    return std::move(*built);
  }
  const auto* part = compartment_of(*source.neuron, type);
  if (part == nullptr) return std::nullopt;
  // The compartment's optional is copied as is, so a compartment the neuron lacks answers none.
  return *part;
}

std::string structure_label(const NeuronRecord& neuron, const DendriticStructureRecord& structure) {
  // Missing ids show as 0 and a missing type as "full".
  return fmt::format("neuron {} (id={}), structure {} ({})", neuron.name, neuron.id.value_or(0),
                     structure.id.value_or(0), structure.structure_type.value_or("full"));
}

std::string lost_structure_refusal(const NeuronRecord& neuron, const DendriticStructureRecord& structure,
                                   const std::string& why) {
  return fmt::format("Cannot rebuild a structure without vertex rows: {}: {}",
                     structure_label(neuron, structure), why);
}

}  // namespace selvane::desktop
