#pragma once
// One point line of a Neurolucida ASC file, e.g. "(1.0, 2.0, 3.0, 4.0)": x, y, z and a diameter.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morphology/tree.h"

namespace selvane::morphology {

// The sample of a point line, or none when the line holds fewer than four numbers. The radius is
// half the fourth number; the parent is -1 for id 1, else the last entry of `parent_stack` (or -1).
std::optional<SwcSample> parse_asc_point(std::string_view line, std::int32_t id, std::int32_t type,
                                         const std::vector<std::int32_t>& parent_stack);

}  // namespace selvane::morphology
