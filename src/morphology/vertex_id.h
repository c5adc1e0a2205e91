#pragma once
// 128-bit vertex identifiers. A vertex read from SWC takes its sample id sign-extended, so sample -2
// becomes 2^128 - 2. On the command boundary ids are decimal text of at most 39 digits, read back
// with an optional leading "+".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::morphology {

// __extension__ keeps -Wpedantic quiet about the compiler's 128-bit integer in every includer.
__extension__ typedef unsigned __int128 VertexId;
__extension__ typedef __int128 SignedVertexId;

constexpr VertexId vertex_id_from_swc(std::int32_t sample_id) {
  return static_cast<VertexId>(static_cast<SignedVertexId>(sample_id));
}

std::string vertex_id_to_string(VertexId id);
// The same decimal text written at `out` (at most 39 characters, no terminator); answers its end.
char* write_vertex_id(char* out, VertexId id);

// Digits only (optionally behind one "+"), at most 39 of them, value below 2^128; none otherwise.
std::optional<VertexId> parse_vertex_id(std::string_view text);

struct VertexIdHash {
  std::size_t operator()(VertexId id) const noexcept {
    auto lo = static_cast<std::uint64_t>(id);
    auto hi = static_cast<std::uint64_t>(id >> 64);
    return std::hash<std::uint64_t>{}(lo ^ (hi * 0x9E3779B97F4A7C15ULL));
  }
};

}  // namespace selvane::morphology
