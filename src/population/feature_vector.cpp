/*
 * Converts a sample's features to a plain vector, folds text so names can be matched, and maps
 * group names to selections of consecutive entries. The selection parser and the metric parsers
 * match through lower_for_matching.
 */
#include "population/feature_vector.h"

#include <array>
#include <utility>

#include "util/ascii.h"

namespace selvane::population {

std::vector<double> features_to_vector(const analysis::MorphologyFeatures& features) {
  const std::array<double, analysis::kFeatureCount> values = analysis::feature_values(features);
  return std::vector<double>(values.begin(), values.end());
}

std::string lower_for_matching(std::string_view text) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The three-byte sequence is replaced whole before byte-wise folding, so none of its bytes
    // reaches ascii_lower.
    if (text.substr(i, kKelvinSign.size()) == kKelvinSign) {
      out.push_back('k');
      i += kKelvinSign.size() - 1;
      continue;
    }
    out.push_back(util::ascii_lower(text[i]));
  }
  return out;
}

namespace {

FeatureSelection group(std::size_t first, std::size_t last) {
  const std::vector<std::string> all_names = analysis::feature_names();
  FeatureSelection selection;
  selection.indices.emplace();
  selection.names.emplace();
  // The range is inclusive: group(19, 22) selects four entries, each named from feature_names, and
  // weights stay absent.
  for (std::size_t i = first; i <= last; ++i) {
    selection.indices->push_back(i);
    selection.names->push_back(all_names[i]);
  }
  return selection;
}

}  // namespace

FeatureSelection parse_feature_selection(std::string_view text) {
  const std::string lower = lower_for_matching(text);
  if (lower == "sholl") return group(19, 22);
  // The quadric entries of the vector: node and edge quadric traces and largest eigenvalues.
  if (lower == "quadric") return group(27, 30);
  if (lower == "persistence") return group(23, 26);
  if (lower == "morphological") return group(0, 13);
  return FeatureSelection{};
}

}  // namespace selvane::population
