#pragma once
// Connectivity check of a reconstruction and the records of validation issues.
//
// Disjoint sets over n elements are held by the caller as two arrays of n integers: parent (starts as
// parent[i] = i) and rank (starts all 0). uf_find and uf_union check every index they use against the
// array lengths and fail with a Validation error instead of reading out of bounds; they also refuse a
// parent chain that never reaches a representative (a corrupted array), so they always end.
//
// count_connected_components numbers the vertices in list order (a repeated id resolves to the later
// vertex, so an earlier vertex with that id is joined to nothing), joins the ends of every edge and
// every vertex with its parent where both ids name a vertex, and returns the number of pieces. An
// empty tree has 0 pieces.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morphology/error.h"
#include "morphology/matrix.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis {

// The representative of i's set; every element on the way is hung directly under it.
morphology::Result<std::uint64_t> uf_find(std::span<std::uint64_t> parent, std::uint64_t i);

// Merges the sets of a and b by rank; on a tie b's representative goes under a's, whose rank grows.
morphology::Result<void> uf_union(std::span<std::uint64_t> parent, std::span<std::uint64_t> rank,
                                  std::uint64_t a, std::uint64_t b);

std::uint64_t count_connected_components(const morphology::Dendrite& tree);

enum class ValidationSeverity { Info, Warning, Error, Critical };

// "Info", "Warning", "Error" or "Critical".
std::string_view severity_name(ValidationSeverity severity);

// One issue found by a validation check, as the page receives it.
struct ValidationIssueData {
  std::string category;  // the group of checks that raised it, e.g. "duplicates", "coordinates"
  ValidationSeverity severity = ValidationSeverity::Info;
  std::string message;
  std::vector<morphology::VertexId> vertex_ids;  // the vertices concerned
  std::optional<morphology::Vec3> location;      // the position concerned, if any
};

// The outcome of validating one tree. Error and Critical issues count as errors and make the report
// invalid; Warning issues count as warnings.
struct ValidationReportData {
  std::vector<ValidationIssueData> issues;  // in the order the checks found them
  std::uint64_t n_vertices = 0;
  std::uint64_t n_edges = 0;
  std::uint64_t n_roots = 0;  // vertices without a parent
  std::uint64_t n_disconnected_components = 0;
  std::uint64_t n_duplicate_points = 0;   // pairs of vertices closer than the duplicate threshold
  std::uint64_t n_zero_length_edges = 0;

  bool is_valid() const;
  std::uint64_t n_errors() const;
  std::uint64_t n_warnings() const;
};

// The connectivity issue for a tree of `pieces` pieces: "Dendrite has {} disconnected components"
// (category "connectivity", severity Error) when there is more than one piece, none otherwise.
std::optional<ValidationIssueData> connectivity_issue(std::uint64_t pieces);

}  // namespace selvane::analysis
