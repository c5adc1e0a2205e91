/*
 * Implements the disjoint-set helpers over caller-held parent and rank arrays, the connectivity
 * count built on them, and the severity tallies of a validation report. count_connected_components
 * maps vertex ids to dense indices, unions edge ends and parent links through uf_union, then
 * counts distinct representatives with uf_find. connectivity_issue turns that count into an Error
 * issue when it exceeds one.
 */
#include "analysis/validation.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

namespace selvane::analysis {
namespace {

// The same Validation error serves an index outside either the parent or the rank array.
morphology::MorphologyError out_of_range(std::uint64_t index, std::size_t size) {
  return morphology::MorphologyError::validation(
      fmt::format("Disjoint-set index {} is out of range for {} elements", index, size));
}

}  // namespace

morphology::Result<std::uint64_t> uf_find(std::span<std::uint64_t> parent, std::uint64_t i) {
  const std::size_t n = parent.size();
  if (i >= n) return std::unexpected(out_of_range(i, n));

  // Iterative in two passes (find, then compress), so the call depth never depends on the data. A
  // well-formed chain has at most n links; a longer one can only be a loop in a corrupted array.
  std::uint64_t root = i;
  std::size_t links = 0;
  while (parent[root] != root) {
    const std::uint64_t next = parent[root];
    if (next >= n) return std::unexpected(out_of_range(next, n));
    // A chain of distinct elements has fewer than n links, so passing n links means the walk
    // revisited an element; without this check a loop in the array would never end.
    if (++links > n) {
      return std::unexpected(morphology::MorphologyError::validation(
          fmt::format("Disjoint-set chain from {} does not reach a representative", i)));
    }
    root = next;
  }
  // The second pass rewires every element from i up to, but not including, the root. It needs no
  // bound checks because the first pass already walked these same links. When i is itself the root
  // nothing changes.
  for (std::uint64_t x = i; parent[x] != root;) {
    const std::uint64_t next = parent[x];
    parent[x] = root;
    x = next;
  }
  return root;
}

morphology::Result<void> uf_union(std::span<std::uint64_t> parent, std::span<std::uint64_t> rank,
                                  std::uint64_t a, std::uint64_t b) {
  auto ra = uf_find(parent, a);
  if (!ra) return std::unexpected(ra.error());
  auto rb = uf_find(parent, b);
  if (!rb) return std::unexpected(rb.error());
  // When both are already in one set this returns before the rank checks, so a short rank array is
  // reported only when a merge needs it.
  if (*ra == *rb) return {};
  if (*ra >= rank.size()) return std::unexpected(out_of_range(*ra, rank.size()));
  if (*rb >= rank.size()) return std::unexpected(out_of_range(*rb, rank.size()));
  // The shallower tree goes under the deeper one, so a rank grows only on a tie. Example: roots
  // with ranks 1 and 1 put b's root under a's and raise a's rank to 2.
  if (rank[*ra] < rank[*rb]) {
    parent[*ra] = *rb;
  } else if (rank[*ra] > rank[*rb]) {
    parent[*rb] = *ra;
  } else {
    parent[*rb] = *ra;
    ++rank[*ra];
  }
  return {};
}

std::uint64_t count_connected_components(const morphology::Dendrite& tree) {
  const std::size_t n = tree.vertices.size();
  std::unordered_map<morphology::VertexId, std::uint64_t, morphology::VertexIdHash> number;
  number.reserve(n);
  for (std::size_t i = 0; i < n; ++i) number[tree.vertices[i].id] = i;

  std::vector<std::uint64_t> parent(n), rank(n, 0);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;

  // Every index below comes from `number`, so it is in range and the unions cannot fail.
  const auto join = [&](morphology::VertexId x, morphology::VertexId y) {
    const auto ix = number.find(x);
    const auto iy = number.find(y);
    // An id with no vertex, such as a parent id that names nothing, is skipped, so that link adds
    // no union.
    if (ix != number.end() && iy != number.end()) (void)uf_union(parent, rank, ix->second, iy->second);
  };
  for (const morphology::Edge& e : tree.edges) join(e.vertex1, e.vertex2);
  for (const morphology::Vertex& v : tree.vertices) {
    if (v.parent) join(v.id, *v.parent);
  }

  std::unordered_set<std::uint64_t> roots;
  // The dereference holds because i < n and every parent entry is an index set above or by
  // uf_union. Example: three vertices and one edge between the first two leave two
  // representatives.
  for (std::size_t i = 0; i < n; ++i) roots.insert(*uf_find(parent, i));
  return roots.size();
}

std::string_view severity_name(ValidationSeverity severity) {
  switch (severity) {
    case ValidationSeverity::Info:
      return "Info";
    case ValidationSeverity::Warning:
      return "Warning";
    case ValidationSeverity::Error:
      return "Error";
    case ValidationSeverity::Critical:
      return "Critical";
  }
  // This is reached only for a value outside the four enumerators, which is reported as Info.
  return "Info";
}

std::uint64_t ValidationReportData::n_errors() const {
  std::uint64_t count = 0;
  for (const auto& issue : issues) {
    if (issue.severity == ValidationSeverity::Error || issue.severity == ValidationSeverity::Critical)
      ++count;
  }
  return count;
}

std::uint64_t ValidationReportData::n_warnings() const {
  std::uint64_t count = 0;
  for (const auto& issue : issues) {
    if (issue.severity == ValidationSeverity::Warning) ++count;
  }
  return count;
}

bool ValidationReportData::is_valid() const { return n_errors() == 0; }

std::optional<ValidationIssueData> connectivity_issue(std::uint64_t pieces) {
  // Zero pieces (an empty tree) and one piece both give no issue.
  if (pieces <= 1) return std::nullopt;
  ValidationIssueData issue;
  issue.category = "connectivity";
  issue.severity = ValidationSeverity::Error;
  issue.message = fmt::format("Dendrite has {} disconnected components", pieces);
  return issue;
}

}  // namespace selvane::analysis
