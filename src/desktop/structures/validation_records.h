#pragma once
// JSON form of the validation records. An issue is an object with the keys "category", "severity",
// "message", "vertexIds", "location" in exactly that order: severity as its name, vertex ids as
// unsigned decimal text, location as [x, y, z] (a non-finite coordinate as null) or null. The report
// carries "isValid", "nErrors", "nWarnings", "nVertices", "nEdges", "nRoots",
// "nDisconnectedComponents", "nDuplicatePoints", "nZeroLengthEdges" and its issues under "issues", in
// the order the checks found them.
//
// The converters live in the records' own namespace so that nlohmann finds them by argument lookup.
#include <nlohmann/json_fwd.hpp>

#include "analysis/validation.h"

namespace selvane::analysis {

void to_json(nlohmann::ordered_json& j, const ValidationIssueData& issue);
void to_json(nlohmann::ordered_json& j, const ValidationReportData& report);

}  // namespace selvane::analysis
