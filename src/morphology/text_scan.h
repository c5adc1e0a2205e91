#pragma once
// Byte-level helpers of the text readers: UTF-8 validation and Unicode white space on valid UTF-8.
#include <cstddef>
#include <string_view>

namespace selvane::morphology::text_scan {

bool is_valid_utf8(std::string_view bytes);

// The UTF-8 byte-order mark (U+FEFF) that some tools write at the start of a text file; the readers
// drop it from a file's first line.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Length in bytes of the white-space character that starts at `text[i]` (0 when it is none).
// `text` must be valid UTF-8.
std::size_t whitespace_at_slow(std::string_view text, std::size_t i);
inline std::size_t whitespace_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return whitespace_at_slow(text, i);
}

// Length in bytes of the white-space character that ends at `text[end - 1]` (0 when none).
std::size_t whitespace_before(std::string_view text, std::size_t end);

std::string_view trim(std::string_view text);

// Calls `on_field(field)` for each run of non-white-space; returns the number of fields.
template <typename OnField>
std::size_t split_whitespace(std::string_view text, OnField&& on_field) {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n) {
      const std::size_t w = whitespace_at(text, i);
      if (w == 0) break;
      i += w;
    }
    if (i >= n) break;
    const std::size_t start = i;
    while (i < n && whitespace_at(text, i) == 0) ++i;
    on_field(text.substr(start, i - start));
    ++count;
  }
  return count;
}

}  // namespace selvane::morphology::text_scan
