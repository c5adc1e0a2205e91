#pragma once
// The 31-entry feature vector of one sample and the named groups of entries (a selection) by which
// a comparison is restricted. The vector's order and names are those of analysis::feature_names.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/features.h"

namespace selvane::population {

// Three independent lists. Without `indices` all 31 entries are used in vector order; `names`
// follows `indices` and decides whether a dissimilarity result reports the selection ("custom");
// `weights` multiplies the selected entries after normalisation (no named group sets it).
struct FeatureSelection {
  std::optional<std::vector<std::size_t>> indices;
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<double>> weights;

  bool operator==(const FeatureSelection&) const = default;
};

// The 31 fields in order; counts become the nearest double, doubles are copied (NaN included).
std::vector<double> features_to_vector(const analysis::MorphologyFeatures& features);

// "morphological" (entries 0-13), "sholl" (19-22), "persistence" (23-26) and "quadric" (27-30, the
// four quadric entries of the vector), matched in full after lower-casing, untrimmed. Any other
// text, "all" and the empty text included, gives a selection with all three lists absent.
FeatureSelection parse_feature_selection(std::string_view text);

// Lower-cases a name for matching against an ASCII vocabulary. Full Unicode lower-casing maps
// exactly one non-ASCII character to an ASCII letter, the Kelvin sign (to 'k'); every other
// non-ASCII character stays non-ASCII and can never match, so folding ASCII letters and the Kelvin
// sign decides every match the same way.
std::string lower_for_matching(std::string_view text);

}  // namespace selvane::population
