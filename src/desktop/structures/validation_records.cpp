/*
 * Converts validation issues and reports into ordered JSON, and the report reuses the issue
 * converter for each element of its list.
 */
#include "desktop/structures/validation_records.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "morphology/vertex_id.h"

namespace selvane::analysis {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const ValidationIssueData& issue) {
  ordered_json ids = ordered_json::array();
  for (const morphology::VertexId id : issue.vertex_ids) ids.push_back(morphology::vertex_id_to_string(id));

  // Stays null when the issue has no location; otherwise each coordinate is pushed in order, with
  // a NaN or infinity written as null.
  ordered_json location = nullptr;
  if (issue.location) {
    location = ordered_json::array();
    for (const double c : *issue.location) {
      if (std::isfinite(c)) {
        location.push_back(c);
      } else {
        location.push_back(nullptr);
      }
    }
  }

  // Assigning a fresh object drops anything j held, and ordered_json keeps insertion order, so
  // these assignments fix the key order.
  j = ordered_json::object();
  j["category"] = issue.category;
  j["severity"] = std::string(severity_name(issue.severity));
  j["message"] = issue.message;
  j["vertexIds"] = std::move(ids);
  j["location"] = std::move(location);
}

void to_json(ordered_json& j, const ValidationReportData& report) {
  ordered_json issues = ordered_json::array();
  // Each push converts through the issue to_json above.
  for (const ValidationIssueData& issue : report.issues) issues.push_back(issue);

  j = ordered_json::object();
  // Validity and the error and warning counts come from the report's own methods; the other counts
  // are copied as stored.
  j["isValid"] = report.is_valid();
  j["nErrors"] = report.n_errors();
  j["nWarnings"] = report.n_warnings();
  j["nVertices"] = report.n_vertices;
  j["nEdges"] = report.n_edges;
  j["nRoots"] = report.n_roots;
  j["nDisconnectedComponents"] = report.n_disconnected_components;
  j["nDuplicatePoints"] = report.n_duplicate_points;
  j["nZeroLengthEdges"] = report.n_zero_length_edges;
  j["issues"] = std::move(issues);
}

}  // namespace selvane::analysis
