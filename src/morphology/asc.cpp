/*
 * Turns one ASC point line into an SWC sample. The brackets and commas are stripped, the first
 * four numbers become the position and diameter, and the parent comes from the caller's stack.
 */
#include "morphology/asc.h"

#include <string>

#include "morphology/swc.h"
#include "morphology/text_scan.h"

namespace selvane::morphology {

std::optional<SwcSample> parse_asc_point(std::string_view line, std::int32_t id, std::int32_t type,
                                         const std::vector<std::int32_t>& parent_stack) {
  while (!line.empty() && line.front() == '(') line.remove_prefix(1);
  while (!line.empty() && line.back() == ')') line.remove_suffix(1);
  std::string text(line);
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  // Only valid UTF-8 reaches here from a file read as text; anything else holds no point.
  if (!text_scan::is_valid_utf8(text)) return std::nullopt;

  std::string_view fields[4];
  // The lambda stores only the first four fields, so extra numbers on the line are ignored.
  const std::size_t count =
      text_scan::split_whitespace(text, [&, k = std::size_t{0}](std::string_view f) mutable {
        if (k < 4) fields[k] = f;
        ++k;
      });
  if (count < 4) return std::nullopt;
  double values[4];
  for (int k = 0; k < 4; ++k) {
    auto v = parse_swc_float(fields[k]);
    // One field among the four that cannot be parsed rejects the whole line.
    if (!v) return std::nullopt;
    values[k] = *v;
  }
  SwcSample s;
  s.id = id;
  s.type = type;
  s.x = values[0];
  s.y = values[1];
  s.z = values[2];
  s.radius = values[3] * 0.5;  // the fourth number is a diameter
  // Id 1 is always a root, even with a non-empty stack; a stack [1, 5] gives parent 5 for any
  // other id.
  s.parent = (id == 1 || parent_stack.empty()) ? -1 : parent_stack.back();
  return s;
}

}  // namespace selvane::morphology
