#include "morphology/vertex_id.h"

#include <algorithm>

namespace selvane::morphology {

std::string vertex_id_to_string(VertexId id) {
  if (id == 0) return "0";
  char digits[40];
  int n = 0;
  while (id != 0) {
    digits[n++] = static_cast<char>('0' + static_cast<int>(id % 10));
    id /= 10;
  }
  std::string text(digits, digits + n);
  std::reverse(text.begin(), text.end());
  return text;
}

std::optional<VertexId> parse_vertex_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 39) return std::nullopt;
  constexpr VertexId kMax = ~VertexId{0};
  VertexId value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace selvane::morphology
