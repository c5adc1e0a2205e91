#pragma once
// Sample id -> list position, for the builders of trees from SWC samples.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "morphology/tree.h"

namespace selvane::morphology {

// Sample id -> position of its last sample in the list. Ids of real files are mostly a dense run
// (1..n), looked up in a table; scattered ids fall back to a hash map.
class SampleIndex {
 public:
  static constexpr std::size_t kMissing = std::numeric_limits<std::size_t>::max();

  explicit SampleIndex(const std::vector<SwcSample>& samples);

  // How many different ids the list holds.
  std::size_t distinct() const { return distinct_; }

  // The position of the id's last sample, or kMissing.
  std::size_t find(std::int32_t id) const {
    if (!table_.empty()) {
      const std::int64_t offset = static_cast<std::int64_t>(id) - low_;
      if (offset < 0 || static_cast<std::uint64_t>(offset) >= table_.size()) return kMissing;
      return table_[static_cast<std::size_t>(offset)];
    }
    auto it = map_.find(id);
    return it == map_.end() ? kMissing : it->second;
  }

 private:
  std::int64_t low_ = 0;
  std::vector<std::size_t> table_;
  std::unordered_map<std::int32_t, std::size_t> map_;
  std::size_t distinct_ = 0;
};

}  // namespace selvane::morphology
