/*
 * Checks the JSON form of validation issues and reports: fixed key order, severity written by
 * name, vertex ids as decimal strings even beyond 64 bits, and a location array with null for
 * absent or non-finite parts. A report's error and warning counts and its validity flag are read
 * back from the issues it carries.
 */
#include "desktop/structures/validation_records.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace selvane::analysis {
namespace {

using nlohmann::ordered_json;

TEST(ValidationRecords, IssueKeysInOrderWithIdsAsDecimalText) {
  ValidationIssueData issue;
  issue.category = "duplicates";
  issue.severity = ValidationSeverity::Warning;
  issue.message = "Duplicate vertex id";
  // 2^64 + 5 = 18446744073709551621, too large for a 64-bit integer, so only text can carry it
  // exactly.
  const morphology::VertexId big = (morphology::VertexId{1} << 64) + 5;  // above 2^64
  issue.vertex_ids = {morphology::vertex_id_from_swc(7), big, morphology::vertex_id_from_swc(-2)};
  issue.location = morphology::Vec3{1.5, -2, 0};
  const ordered_json j = issue;
  EXPECT_EQ(j.dump(), R"({"category":"duplicates","severity":"Warning","message":"Duplicate vertex id",)"
                      R"("vertexIds":["7","18446744073709551621","340282366920938463463374607431768211454"],)"
                      R"("location":[1.5,-2.0,0.0]})");
}

TEST(ValidationRecords, AbsentAndNonFiniteLocations) {
  // Aggregate order: category, severity, message, vertex ids, location. The empty id list must
  // still be written as an array.
  ValidationIssueData issue{"coordinates", ValidationSeverity::Critical, "m", {}, std::nullopt};
  ordered_json j = issue;
  EXPECT_TRUE(j.at("location").is_null());
  EXPECT_EQ(j.at("severity"), "Critical");
  EXPECT_TRUE(j.at("vertexIds").is_array());
  EXPECT_TRUE(j.at("vertexIds").empty());

  // Each non-finite component becomes null on its own while the finite 2 stays a number.
  issue.location = morphology::Vec3{std::numeric_limits<double>::infinity(), 2, std::nan("")};
  j = issue;
  EXPECT_EQ(j.at("location").dump(), "[null,2.0,null]");
}

TEST(ValidationRecords, ReportCarriesIssuesInOrder) {
  ValidationReportData report;
  report.n_vertices = 7;
  report.n_edges = 5;
  report.n_roots = 2;
  report.n_disconnected_components = 2;
  report.n_duplicate_points = 3;
  report.n_zero_length_edges = 4;
  // connectivity_issue returns an optional issue. Here it gives the single error, so nErrors is 1
  // and isValid is false, while the Info issue counts as neither error nor warning.
  report.issues.push_back(*connectivity_issue(2));
  report.issues.push_back({"coordinates", ValidationSeverity::Info, "second", {}, std::nullopt});
  const ordered_json j = report;
  EXPECT_EQ(j.at("isValid"), false);
  EXPECT_EQ(j.at("nErrors"), 1);
  EXPECT_EQ(j.at("nWarnings"), 0);
  EXPECT_EQ(j.at("nDisconnectedComponents"), 2);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"isValid", "nErrors", "nWarnings", "nVertices", "nEdges", "nRoots",
                                            "nDisconnectedComponents", "nDuplicatePoints", "nZeroLengthEdges",
                                            "issues"}));
  EXPECT_EQ(j.at("nRoots"), 2);
  EXPECT_EQ(j.at("nDuplicatePoints"), 3);
  EXPECT_EQ(j.at("nZeroLengthEdges"), 4);
  ASSERT_EQ(j.at("issues").size(), 2u);
  EXPECT_EQ(j.at("issues")[0].at("message"), "Dendrite has 2 disconnected components");
  EXPECT_EQ(j.at("issues")[0].at("category"), "connectivity");
  EXPECT_EQ(j.at("issues")[1].at("message"), "second");
}

}  // namespace
}  // namespace selvane::analysis
