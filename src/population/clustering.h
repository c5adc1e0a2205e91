#pragma once
// Agglomerative hierarchical clustering of a dissimilarity matrix under five linkages (Lance-Williams
// updates), with its tree, its linkage rows and the cophenetic correlation.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "population/dissimilarity.h"

namespace selvane::population {

enum class LinkageMethod { Single, Complete, Average, Ward, Weighted };

// "Single", "Complete", "Average", "Ward", "Weighted".
const char* linkage_method_name(LinkageMethod method);

// "single", "complete", "average" or "upgma", "ward", "weighted" or "wpgma", matched in full after
// lower-casing, untrimmed. Error: "Unknown linkage method: {}" with the text as received.
std::expected<LinkageMethod, std::string> parse_linkage_method(std::string_view text);

// One cluster. Samples are clusters 0 to n-1; the m-th merge creates cluster n + m.
struct HcaNode {
  std::size_t id = 0;
  std::optional<std::size_t> left;   // none for a sample
  std::optional<std::size_t> right;  // none for a sample
  double distance = 0;               // merge height; 0 for a sample
  std::size_t count = 1;             // samples in the cluster
  std::vector<std::string> members;  // labels: those of left, then those of right
};

// One merge: clusters a < b joined at `height` into a cluster of `size` samples.
struct LinkageRow {
  std::size_t a = 0;
  std::size_t b = 0;
  double height = 0;
  std::size_t size = 0;
};

struct HcaResult {
  std::vector<HcaNode> nodes;        // in id order: the samples, then one node per merge
  std::vector<LinkageRow> linkage;   // n - 1 rows in merge order
  std::vector<std::string> labels;
  LinkageMethod method = LinkageMethod::Average;
  double cophenetic_correlation = 0;  // 0 with fewer than two pairs or constant heights
};

// Each merge joins the active pair (p, q), p < q, with the smallest table value, the first such pair
// in ascending (p, q) order; NaN and infinite values are never chosen. When no finite pair is left,
// the two lowest active ids merge at their table value, so there are always n - 1 merges. Works in
// O(n^2) memory and, with a kept minimum per row, in far fewer than the O(n^3) steps of a full scan
// per merge on ordinary data. Needs at least one sample.
HcaResult hierarchical_clustering(const DissimilarityMatrix& dissimilarities, LinkageMethod method);

}  // namespace selvane::population
