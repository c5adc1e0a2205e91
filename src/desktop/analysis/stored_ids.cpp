#include "desktop/analysis/stored_ids.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/analysis/resolution.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/tree_queries.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// The neuron id of "db:<n>" or "db:<n>:<anything>": digits after an optional "+".
std::optional<std::int64_t> stored_neuron_id(std::string_view path) {
  if (!path.starts_with("db:")) return std::nullopt;
  std::string_view piece = path.substr(3);
  piece = piece.substr(0, piece.find(':'));
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
  if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size() || id < 0) return std::nullopt;
  return id;
}

}  // namespace

VertexIdTexts stored_id_texts(const std::string& swc_path, DatabaseState& state) {
  VertexIdTexts texts;
  const std::optional<std::int64_t> neuron_id = stored_neuron_id(swc_path);
  if (!neuron_id) return texts;
  auto lock = get_open_connection(state);
  if (!lock) return texts;
  auto structures = list_structures(lock->connection(), *neuron_id);
  if (!structures) return texts;
  for (const DendriticStructureRecord& structure : *structures) {
    if (!structure.id) continue;
    auto rows = get_vertices(lock->connection(), *structure.id);
    if (!rows) return {};
    for (VertexRecord& row : *rows) texts.insert_or_assign(parse_vertex_id(row.id), std::move(row.id));
  }
  return texts;
}

std::string id_text(const VertexIdTexts& texts, m::VertexId id) {
  const auto stored = texts.find(id);
  return stored != texts.end() ? stored->second : m::vertex_id_to_string(id);
}

}  // namespace selvane::desktop
