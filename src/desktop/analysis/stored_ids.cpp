/*
 * Names a vertex id in answers by the stored text it was read from, else its decimal text.
 */
#include "desktop/analysis/stored_ids.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

std::string id_text(const VertexIdTexts& texts, m::VertexId id) {
  const auto stored = texts.find(id);
  return stored != texts.end() ? stored->second : m::vertex_id_to_string(id);
}

}  // namespace selvane::desktop
