/*
 * Maps each SWC sample id to the position of its last sample in the list. A dense id range gets a
 * table indexed by id minus the lowest id, and scattered ids get a hash map; either way,
 * `distinct_` counts the different ids.
 */
#include "morphology/sample_index.h"

#include <algorithm>

namespace selvane::morphology {

SampleIndex::SampleIndex(const std::vector<SwcSample>& samples) {
  const std::size_t n = samples.size();
  if (n == 0) return;
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end(),
                                            [](const SwcSample& a, const SwcSample& b) { return a.id < b.id; });
  const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi->id) - lo->id) + 1;
  // The table is used only while it stays within about four slots per sample. For example, 100
  // samples allow a span of up to 464, so ids 1..500 go to the map.
  if (span <= 4 * static_cast<std::uint64_t>(n) + 64) {
    low_ = lo->id;
    table_.assign(span, kMissing);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t& slot = table_[static_cast<std::size_t>(static_cast<std::int64_t>(samples[i].id) - low_)];
      // A slot is counted on first fill only, and a repeated id overwrites it so its last position
      // wins.
      if (slot == kMissing) ++distinct_;
      slot = i;
    }
  } else {
    map_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) map_[samples[i].id] = i;
    distinct_ = map_.size();
  }
}

}  // namespace selvane::morphology
