/*
 * Turns 128-bit vertex ids into decimal text and back. Ids that fit in 64 bits go through
 * std::to_chars, and larger ones are written out digit by digit.
 */
#include "morphology/vertex_id.h"

#include <charconv>
#include <limits>

namespace selvane::morphology {

char* write_vertex_id(char* out, VertexId id) {
  if (id <= std::numeric_limits<std::uint64_t>::max()) {
    return std::to_chars(out, out + 20, static_cast<std::uint64_t>(id)).ptr;
  }
  char digits[40];
  int count = 0;
  // Digits come out lowest first, so the loop below copies them back in reverse.
  while (id != 0) {
    digits[count++] = static_cast<char>('0' + static_cast<int>(id % 10));
    id /= 10;
  }
  while (count > 0) *out++ = digits[--count];
  return out;
}

std::string vertex_id_to_string(VertexId id) {
  char text[40];
  return std::string(text, write_vertex_id(text, id));
}

std::optional<VertexId> parse_vertex_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 39) return std::nullopt;
  constexpr VertexId kMax = ~VertexId{0};
  VertexId value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // This overflow check runs before the multiply: value * 10 + digit stays within 2^128 - 1 only
    // while value <= (kMax - digit) / 10.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace selvane::morphology
