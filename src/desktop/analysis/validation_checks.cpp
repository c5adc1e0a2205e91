/*
 * Checks a tree for structural and numerical problems and gathers them into the validation report
 * that the validate command answers. validate_tree first counts vertices and edges, then runs its
 * checks in a fixed order, each appending issues: roots and connected pieces, near-duplicate
 * points, edge lengths, orphans, cycles, parent and child agreement, and coordinates. Duplicate
 * points come from find_duplicate_pairs, which sorts vertices into a grid so that only
 * neighbouring cells are compared. The strict flag tightens the duplicate and zero-length
 * thresholds and turns the multiple-root and duplicate warnings into errors.
 */
#include "desktop/analysis/validation_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/structures/validation_records.h"
#include "morphology/vertex_id.h"
#include "util/number_format.h"

namespace selvane::desktop {

namespace m = selvane::morphology;
using analysis::ValidationIssueData;
using analysis::ValidationSeverity;

namespace {

using IdIndex = std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash>;

double distance(const m::Vertex& a, const m::Vertex& b) {
  const double dx = a.x() - b.x();
  const double dy = a.y() - b.y();
  const double dz = a.z() - b.z();
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Measures an edge by its own stored end positions rather than its vertices, so an edge whose ends
// name no vertex still has a length.
double edge_length(const m::Edge& e) {
  const double dx = e.position2[0] - e.position1[0];
  const double dy = e.position2[1] - e.position1[1];
  const double dz = e.position2[2] - e.position1[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

m::Vec3 position(const m::Vertex& v) { return {v.x(), v.y(), v.z()}; }

// A grid cell key. Cells are 2 x threshold wide, so two points closer than the threshold lie in the
// same or neighbouring cells even after the rounding of the division. Vertices too far out for that
// (or not finite) are kept apart and compared with every vertex.
constexpr double kLargestCell = 1e12;

// Cell coordinates stay below kLargestCell in magnitude (cell_of refuses larger ones), so the
// conversion to int64 cannot overflow.
struct Cell {
  std::int64_t x, y, z;
  bool operator==(const Cell&) const = default;
};
// Folds the three coordinates into the running hash one after another, so the order of the axes
// changes the result.
struct CellHash {
  std::size_t operator()(const Cell& c) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(c.y) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(c.z) + 0x85EBCA77C2B2AE63ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// Example: width 0.002 and x = 0.0051 give floor(2.55) = 2. A NaN fails the negated comparison and
// an infinite or huge quotient exceeds kLargestCell, so both yield no cell.
std::optional<Cell> cell_of(const m::Vertex& v, double width) {
  const double q[3] = {std::floor(v.x() / width), std::floor(v.y() / width), std::floor(v.z() / width)};
  for (const double c : q) {
    if (!(std::fabs(c) < kLargestCell)) return std::nullopt;
  }
  return Cell{static_cast<std::int64_t>(q[0]), static_cast<std::int64_t>(q[1]), static_cast<std::int64_t>(q[2])};
}

ValidationIssueData issue(const char* category, ValidationSeverity severity, std::string message,
                          std::vector<m::VertexId> ids = {}, std::optional<m::Vec3> location = std::nullopt) {
  return ValidationIssueData{category, severity, std::move(message), std::move(ids), location};
}

}  // namespace

// Gives each pair i < j closer than the threshold once, ordered by i and then by j, as a plain
// double loop over all pairs would. Fewer than two vertices, or a threshold that is zero, negative
// or NaN, gives no pairs.
std::vector<DuplicatePair> find_duplicate_pairs(const std::vector<m::Vertex>& vertices, double threshold) {
  const std::size_t n = vertices.size();
  std::vector<DuplicatePair> pairs;
  if (n < 2 || !(threshold > 0)) return pairs;
  const double width = 2 * threshold;

  std::unordered_map<Cell, std::vector<std::size_t>, CellHash> grid;
  std::vector<std::optional<Cell>> cells(n);
  std::vector<std::size_t> outside;  // not placed in the grid
  grid.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    cells[k] = cell_of(vertices[k], width);
    if (cells[k]) {
      grid[*cells[k]].push_back(k);
    } else {
      outside.push_back(k);
    }
  }

  std::vector<DuplicatePair> found;
  // Only later indices are kept for each i, so a pair reached from both of its ends is reported
  // once.
  for (std::size_t i = 0; i < n; ++i) {
    found.clear();
    const auto consider = [&](std::size_t j) {
      if (j <= i) return;
      const double d = distance(vertices[i], vertices[j]);
      if (d < threshold) found.push_back({i, j, d});
    };
    if (cells[i]) {
      const Cell c = *cells[i];
      // Since a cell is twice the threshold wide, any point within the threshold of vertex i lies
      // in i's cell or one of the 26 around it; threshold 1 gives width 2, and x = 1.9 and 2.1
      // land in cells 0 and 1.
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          for (std::int64_t dz = -1; dz <= 1; ++dz) {
            const auto at = grid.find(Cell{c.x + dx, c.y + dy, c.z + dz});
            if (at == grid.end()) continue;
            for (const std::size_t j : at->second) consider(j);
          }
        }
      }
      // Vertices without a cell belong to no cell, so every gridded vertex also compares against
      // each of them.
      for (const std::size_t j : outside) consider(j);
    } else {
      // A vertex without a cell is compared with every later vertex directly.
      for (std::size_t j = i + 1; j < n; ++j) consider(j);
    }
    // Cells are visited in grid order rather than index order, so sorting by j restores increasing
    // order within this i.
    std::sort(found.begin(), found.end(), [](const DuplicatePair& a, const DuplicatePair& b) { return a.j < b.j; });
    pairs.insert(pairs.end(), found.begin(), found.end());
  }
  return pairs;
}

// Strict mode uses 1e-6 rather than 1e-3 for duplicates and 1e-10 rather than 1e-6 for zero-length
// edges; zero-length and long-edge issues stay warnings in both modes.
analysis::ValidationReportData validate_tree(const m::Dendrite& tree, bool strict) {
  const double duplicate_threshold = strict ? 1e-6 : 1e-3;
  const double zero_length_threshold = strict ? 1e-10 : 1e-6;
  const ValidationSeverity soft = strict ? ValidationSeverity::Error : ValidationSeverity::Warning;

  analysis::ValidationReportData report;
  auto& issues = report.issues;
  const auto& vertices = tree.vertices;
  report.n_vertices = vertices.size();
  report.n_edges = tree.edges.size();

  // Later vertices with a repeated id win these look-ups; `first_index` keeps the earliest.
  IdIndex index;
  IdIndex first_index;
  index.reserve(vertices.size());
  first_index.reserve(vertices.size());
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    index[vertices[k].id] = k;
    first_index.try_emplace(vertices[k].id, k);
  }

  // An empty tree gets this error and skips the root, piece and duplicate checks; the edge and
  // later checks still run on whatever the tree holds.
  if (vertices.empty()) {
    issues.push_back(issue("connectivity", ValidationSeverity::Error, "Dendrite has no vertices"));
  } else {
    // Roots.
    std::vector<m::VertexId> roots;
    for (const m::Vertex& v : vertices) {
      if (!v.parent) roots.push_back(v.id);
    }
    report.n_roots = roots.size();
    // No root is always an error; several roots are soft and the issue lists every root id.
    if (roots.empty()) {
      issues.push_back(
          issue("connectivity", ValidationSeverity::Error, "No root vertex found (no vertex with parent_id = None)"));
    } else if (roots.size() > 1) {
      issues.push_back(issue(
          "connectivity", soft,
          fmt::format("Multiple root vertices found ({}), may indicate disconnected components", roots.size()),
          roots));
    }

    // Connected pieces.
    report.n_disconnected_components = analysis::count_connected_components(tree);
    if (auto pieces = analysis::connectivity_issue(report.n_disconnected_components)) issues.push_back(*pieces);

    // Duplicate points.
    const std::vector<DuplicatePair> pairs = find_duplicate_pairs(vertices, duplicate_threshold);
    report.n_duplicate_points = pairs.size();
    for (const DuplicatePair& p : pairs) {
      // The location is the position of the earliest vertex carrying the pair's first id, which
      // differs from vertices[p.i] only when that id repeats.
      const m::Vertex& first = vertices[first_index.at(vertices[p.i].id)];
      issues.push_back(issue("duplicates", soft,
                             "Duplicate points found (distance: " + util::format_fixed(p.distance, 6) + ")",
                             {vertices[p.i].id, vertices[p.j].id}, position(first)));
    }
  }

  // Edges.
  if (!tree.edges.empty()) {
    // Each length is computed once and reused by the zero-length check and by the mean and
    // deviation below.
    std::vector<double> lengths;
    lengths.reserve(tree.edges.size());
    for (const m::Edge& e : tree.edges) lengths.push_back(edge_length(e));
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      if (lengths[k] < zero_length_threshold) {
        ++report.n_zero_length_edges;
        const m::Edge& e = tree.edges[k];
        issues.push_back(issue("edge_length", ValidationSeverity::Warning,
                               "Zero-length edge detected (length: " + util::format_fixed(lengths[k], 10) + ")",
                               {e.vertex1, e.vertex2}, e.position1));
      }
    }
    double sum = 0;
    for (const double l : lengths) sum += l;
    const double n = static_cast<double>(lengths.size());
    // The empty-edges guard above keeps n above zero here.
    const double mean = sum / n;
    double squares = 0;
    for (const double l : lengths) squares += (l - mean) * (l - mean);
    // The limit is the mean plus five population standard deviations. For lengths 1, 1, 1, 1 and
    // 200 the mean is 40.8, the deviation 79.6 and the limit 438.8, so 200 is not flagged. A
    // single edge has zero deviation and equals its own limit, so it is never flagged.
    const double limit = mean + 5 * std::sqrt(squares / n);
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      if (lengths[k] > limit && lengths[k] > 100) {
        const m::Edge& e = tree.edges[k];
        issues.push_back(issue("edge_length", ValidationSeverity::Warning,
                               "Unusually long edge (" + util::format_fixed(lengths[k], 2) + " vs mean " +
                                   util::format_fixed(mean, 2) + ")",
                               {e.vertex1, e.vertex2}, e.position1));
      }
    }
  }

  // Orphans.
  for (const m::Vertex& v : vertices) {
    // An orphan's parent id names no vertex; a root has no parent, so it never counts here.
    if (v.parent && !index.contains(*v.parent)) {
      issues.push_back(issue("tree_structure", ValidationSeverity::Error,
                             "Orphaned vertex: parent " + m::vertex_id_to_string(*v.parent) + " does not exist",
                             {v.id}, position(v)));
    }
  }

  // Cycles: each walk up the parent links stops where an earlier walk has been, so every id is
  // passed once over all walks.
  {
    std::unordered_set<m::VertexId, m::VertexIdHash> done;
    std::unordered_set<m::VertexId, m::VertexIdHash> walk;
    done.reserve(vertices.size());
    bool cycle = false;
    // The search stops at the first cycle, so at most one cycle issue is reported.
    for (std::size_t k = 0; k < vertices.size() && !cycle; ++k) {
      walk.clear();
      std::optional<m::VertexId> current = vertices[k].id;
      while (current) {
        const auto at = index.find(*current);
        // A walk ends at an id that names no vertex, or at one an earlier walk settled, whose
        // chain is already known to end without a loop.
        if (at == index.end() || done.contains(*current)) break;
        // Meeting an id twice in one walk means the parent links loop. For example, if a's parent
        // is b and b's parent is a, the walk from a adds a and b and then meets a again.
        if (!walk.insert(*current).second) {
          cycle = true;
          break;
        }
        current = vertices[at->second].parent;
      }
      // Every id of the finished walk is marked done, so later walks stop on reaching any of them.
      done.insert(walk.begin(), walk.end());
    }
    if (cycle) {
      issues.push_back(issue("tree_structure", ValidationSeverity::Critical, "Cycle detected in tree structure"));
    }
  }

  // Parent and child agreement.
  for (const m::Vertex& p : vertices) {
    if (!p.children) continue;
    for (const m::VertexId child : *p.children) {
      const auto at = index.find(child);
      if (at == index.end()) continue;
      // The lookup finds the last vertex with the child's id; each listed child whose parent is
      // another vertex, or none, gives one warning for that pair.
      if (vertices[at->second].parent != p.id) {
        issues.push_back(issue("tree_structure", ValidationSeverity::Warning, "Parent-child relationship inconsistency",
                               {p.id, child}));
      }
    }
  }

  // Coordinates.
  for (const m::Vertex& v : vertices) {
    const std::array<double, 3> c{v.x(), v.y(), v.z()};
    // The three checks are independent: an infinite value is reported both as infinite and as
    // large, while NaN fails the size comparison and gives only the NaN issue.
    if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2])) {
      issues.push_back(issue("coordinates", ValidationSeverity::Critical, "NaN coordinate value detected", {v.id}));
    }
    if (std::isinf(c[0]) || std::isinf(c[1]) || std::isinf(c[2])) {
      issues.push_back(issue("coordinates", ValidationSeverity::Critical, "Infinite coordinate value detected", {v.id}));
    }
    if (std::fabs(c[0]) > 100000 || std::fabs(c[1]) > 100000 || std::fabs(c[2]) > 100000) {
      issues.push_back(issue("coordinates", ValidationSeverity::Warning,
                             "Unusually large coordinates (" + util::format_fixed(c[0], 1) + ", " +
                                 util::format_fixed(c[1], 1) + ", " + util::format_fixed(c[2], 1) +
                                 ") - possible unit error",
                             {v.id}, position(v)));
    }
  }
  return report;
}

// Loads the tree from the path and optional compartment and passes the loader's error text back
// unchanged; otherwise it answers with the report.
CommandResult validate_morphology(CommandContext& context, const Args& args) {
  auto tree = load_analysis_dendrite(args.text("swcPath"), args.opt_text("compartment"), context.state.database);
  if (!tree) return std::unexpected(tree.error());
  return answer(validate_tree(*tree, args.boolean("strict")));
}

}  // namespace selvane::desktop
