/*
 * Gathers what the database plot commands check before computing: a neuron's species and brain
 * region from its columns plus three text fields from its metadata JSON, request filters tested
 * against that metadata, substring matching of structure types, a strict decimal reader for entity
 * ids, and a single-row lookup in quadric_matrices. The functions share no state, and
 * find_quadric_row is the only one that touches the connection.
 */
#include "desktop/plots/plot_selection.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "desktop/database/query_support.h"
#include "desktop/database/statement.h"
#include "desktop/database/tree_queries.h"

namespace selvane::desktop::plot_db {

PlotMetadata plot_metadata(const NeuronRecord& neuron) {
  PlotMetadata out;
  out.species = neuron.species;
  out.brain_region = neuron.brain_region;
  if (!neuron.metadata) return out;
  // Parsing with exceptions off turns malformed text into a discarded value, which fails the
  // object test below, so bad metadata still yields the two column values.
  const auto parsed = nlohmann::json::parse(*neuron.metadata, nullptr, false);
  if (!parsed.is_object()) return out;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  out.cell_type = text_of("cell_type");
  out.strain = text_of("strain");
  out.age = text_of("age");
  return out;
}

MetadataFilters MetadataFilters::from_args(const Args& args) {
  MetadataFilters f;
  f.species = args.opt_text_list("filterSpecies");
  f.brain_region = args.opt_text_list("filterBrainRegion");
  f.cell_type = args.opt_text_list("filterCellType");
  return f;
}

namespace {

bool applies(const std::optional<std::vector<std::string>>& filter) { return filter && !filter->empty(); }

bool admits(const std::optional<std::vector<std::string>>& filter, const std::optional<std::string>& value) {
  if (!applies(filter)) return true;
  // A neuron with no value fails any filter that applies, while a filter that does not apply
  // admits it.
  return value && std::find(filter->begin(), filter->end(), *value) != filter->end();
}

}  // namespace

bool MetadataFilters::any() const { return applies(species) || applies(brain_region) || applies(cell_type); }

bool MetadataFilters::passes(const PlotMetadata& m) const {
  return admits(species, m.species) && admits(brain_region, m.brain_region) && admits(cell_type, m.cell_type);
}

std::string matching_type(const DendriticStructureRecord& structure) {
  return structure.structure_type.value_or("full");
}

bool type_matches(std::string_view type, const std::vector<std::string>& list) {
  // This is a substring test, not equality: the entry "basal" matches the type "basal_dendrite".
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return type.find(entry) != std::string_view::npos; });
}

std::optional<std::int64_t> parse_structure_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated towards the negative side, which holds one more value than the positive one.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checks for overflow before multiplying. After the digits "922337203685477580", value is
    // -922337203685477580. A final 8 passes because (kMin + 8) / 10 equals that value, and it
    // yields kMin. A final 9 gives the bound -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // kMin has no positive counterpart, so "9223372036854775808" is refused while
  // "-9223372036854775808" is accepted.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::optional<QuadricMatrixRecord> find_quadric_row(sql::Connection& connection,
                                                    const std::string& entity_type,
                                                    const std::string& entity_id) {
  auto st = connection.prepare(std::string("SELECT ") + kQuadricMatrixColumns +
                               " FROM quadric_matrices WHERE entity_type = ?1 AND entity_id = ?2");
  if (!st || !st->bind_all(entity_type, entity_id)) return std::nullopt;
  auto row = sql::read_one<QuadricMatrixRecord>(*st, quadric_matrix_from_row);
  if (!row) return std::nullopt;
  return std::move(*row);
}

}  // namespace selvane::desktop::plot_db
