// Fuzz target: the point lines of ASC files, under a parent stack taken from the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "morphology/asc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::vector<std::int32_t> stack;
  for (std::uint8_t i = 0; i < data[0] % 4; ++i) stack.push_back(static_cast<std::int32_t>(i) - 1);
  const std::int32_t type = data[1] % 6;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::int32_t id = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    (void)selvane::morphology::parse_asc_point(text.substr(start, end - start), id++, type, stack);
    start = end + 1;
  }
  return 0;
}
