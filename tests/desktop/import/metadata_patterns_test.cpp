// Metadata from file names: the segment matching, and preview_metadata over the workspace.
#include <gtest/gtest.h>

#include "../import_test_support.h"
#include "desktop/import/metadata_patterns.h"
#include "desktop/import/workspace.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(MetadataPatterns, SegmentMatchingTable) {
  struct Case {
    const char* pattern;
    const char* path;
    const char* captured;  // the metadata as JSON; null: no match
  };
  // Pattern keys in snake case land in camelCase fields, as brain_region in brainRegion and
  // cell_type in cellType. {*} matches a segment and keeps nothing.
  const Case cases[] = {
      {"{species}_{brain_region}_{cell_type}_{filename}.swc", "mouse_cortex_pyramidal_cell01.swc",
       R"({"species":"mouse","brainRegion":"cortex","cellType":"pyramidal","strain":null,"age":null,)"
       R"("filename":"cell01","extra":{}})"},
      {"{species}/{brain_region}/{filename}.swc", "rat/hippocampus/granule.swc",
       R"({"species":"rat","brainRegion":"hippocampus","cellType":null,"strain":null,"age":null,)"
       R"("filename":"granule","extra":{}})"},
      // Four segments against three.
      {"{species}/{brain_region}/{filename}.swc", "rat/hippocampus/granule_b.swc", nullptr},
      {"{*}/{filename}.swc", "batch/granule.swc",
       R"({"species":null,"brainRegion":null,"cellType":null,"strain":null,"age":null,)"
       R"("filename":"granule","extra":{}})"},
      // A literal ignores a trailing ".swc" on either side; case matters for ".swc" and for literals.
      {"{species}_control", "mouse_control.swc",
       R"({"species":"mouse","brainRegion":null,"cellType":null,"strain":null,"age":null,)"
       R"("filename":null,"extra":{}})"},
      {"{species}_control.swc.swc", "mouse_control", R"({"species":"mouse","brainRegion":null,"cellType":null,)"
                                                     R"("strain":null,"age":null,"filename":null,"extra":{}})"},
      {"{species}_Control", "mouse_control.swc", nullptr},
      {"{species}_control", "mouse_control.SWC", nullptr},
      // An empty segment captures the empty text.
      {"{species}_{cell_type}_{filename}", "mouse__x.swc",
       R"({"species":"mouse","brainRegion":null,"cellType":"","strain":null,"age":null,)"
       R"("filename":"x","extra":{}})"},
      // Backslashes stay inside their segment.
      {"{species}_{filename}", "a\\b_c.swc",
       R"({"species":"a\\b","brainRegion":null,"cellType":null,"strain":null,"age":null,)"
       R"("filename":"c","extra":{}})"},
      // Keys are case-sensitive; unknown keys (the empty one too) go to extra; a later capture wins.
      {"{Species}_{}_{strain}_{age}_{strain}", "m_e_s1_p7_s2.swc",
       R"({"species":null,"brainRegion":null,"cellType":null,"strain":"s2","age":"p7",)"
       R"("filename":null,"extra":{"":"e","Species":"m"}})"},
      // A separator inside braces belongs to the key; "{" alone is a literal.
      {"{lab_id}_{", "x_{.swc", R"({"species":null,"brainRegion":null,"cellType":null,"strain":null,"age":null,)"
                                R"("filename":null,"extra":{"lab_id":"x"}})"},
      {"_{species}", "_abc", R"({"species":"abc","brainRegion":null,"cellType":null,"strain":null,"age":null,)"
                             R"("filename":null,"extra":{}})"},
      // The separators must agree too: a folder step is not an underscore of a file name.
      {"_{species}", "/abc", nullptr},
      {"{species}/{brain_region}/{filename}.swc", "Neuron_disconnected_components.swc", nullptr},
      {"{species}_{brain_region}_{cell_type}_{filename}.swc", "rat/ctx_pyr_c1.swc", nullptr},
  };
  // A null expectation means match_pattern must return an empty result for that pair.
  for (const Case& c : cases) {
    auto captured = match_pattern(c.pattern, c.path);
    if (c.captured == nullptr) {
      EXPECT_FALSE(captured) << c.pattern << " on " << c.path;
    } else {
      ASSERT_TRUE(captured) << c.pattern << " on " << c.path;
      // The result is compared as plain json, so the key order of the expected text does not
      // matter.
      EXPECT_EQ(json(ordered_json(*captured)), json::parse(c.captured)) << c.pattern << " on " << c.path;
    }
  }
  // trim_swc_suffix strips the lower-case ".swc" repeatedly, turning "a.swc.swc" into "a", but
  // leaves ".SWC" in place.
  EXPECT_EQ(trim_swc_suffix("a.swc.swc"), "a");
  EXPECT_EQ(trim_swc_suffix("a.SWC"), "a.SWC");
}

class PreviewMetadata : public AppTest {
 protected:
  // The id is made from the name plus "-id", so each helper pattern gets a distinct id.
  static json pattern(const std::string& name, const std::string& text, int priority) {
    return {{"id", name + "-id"}, {"name", name}, {"pattern", text}, {"priority", priority}};
  }
};

TEST_F(PreviewMetadata, FirstMatchingPatternByPriorityForEveryFile) {
  // With nothing loaded, the preview is an empty list whatever the patterns.
  EXPECT_EQ(expect_answer(*state_, "preview_metadata", {{"patterns", json::array()}}), json::array());

  const fs::path top = temp_ / "cells";
  write_text(top / "mouse_cortex_x.swc", kSmallSwc);
  write_text(top / "broken.swc", kMalformedSwc);
  ASSERT_TRUE(expect_answer(*state_, "load_directory", {{"directoryPath", top.string()}})["success"]);
  write_text(temp_ / "batch" / "rat_hip.swc", kSmallSwc);
  ASSERT_TRUE(expect_answer(*state_, "add_import_batch", {{"directoryPath", (temp_ / "batch").string()}})["success"]);
  const json files = expect_answer(*state_, "get_loaded_files", json::object());

  // No pattern: every file, parsed or not, with only its name as filename.
  json previews = expect_answer(*state_, "preview_metadata", {{"patterns", json::array()}});
  // 3 = the two loaded files plus the batch's file. broken.swc failed to parse but is still
  // previewed.
  ASSERT_EQ(previews.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Previews follow the order of get_loaded_files.
    EXPECT_EQ(previews[i]["fileId"], files[i]["id"]);
    EXPECT_EQ(previews[i]["filePath"], files[i]["relativePath"]);
    EXPECT_EQ(previews[i]["matchedPattern"], nullptr);
    // With no match, only filename is set, to the file's name without extension.
    EXPECT_EQ(previews[i]["metadata"]["filename"], files[i]["name"]);
    EXPECT_EQ(previews[i]["metadata"]["species"], nullptr);
  }

  // Both patterns match mouse_cortex_x: the lower priority wins whatever the order; equal priorities
  // keep the argument's order.
  const json three = pattern("three", "{species}_{brain_region}_{filename}", 5);
  const json two = pattern("two", "{species}_{strain}", 1);
  const json other = pattern("other", "{cell_type}_{age}_{filename}", 1);
  for (const json& list : {json{three, other}, json{other, three}}) {
    previews = expect_answer(*state_, "preview_metadata", {{"patterns", list}});
    for (const json& p : previews) {
      if (p["filePath"] == "mouse_cortex_x.swc") {
        EXPECT_EQ(p["matchedPattern"], "other");
        EXPECT_EQ(p["metadata"]["cellType"], "mouse");
        EXPECT_EQ(p["metadata"]["filename"], "mouse_cortex_x");
      }
      if (p["filePath"] == "rat_hip.swc") {
        // rat_hip has only two segments, so neither three-segment pattern matches it.
        EXPECT_EQ(p["matchedPattern"], nullptr);
      }
    }
  }
  // "two" and "first" both match rat_hip with priority 1. "two" comes first in the list and wins,
  // giving species "rat" and strain "hip".
  previews = expect_answer(*state_, "preview_metadata", {{"patterns", {two, pattern("first", "{age}_{*}", 1)}}});
  EXPECT_EQ(previews[2]["matchedPattern"], "two");
  EXPECT_EQ(previews[2]["metadata"]["strain"], "hip");
  // Nothing was changed.
  EXPECT_EQ(expect_answer(*state_, "get_loaded_files", json::object()), files);
}

TEST_F(PreviewMetadata, MalformedPatternsFailBeforeTheBody) {
  struct Case {
    json patterns;
    const char* error;
  };
  const Case cases[] = {
      {json::object(), "invalid type: map, expected a sequence"},
      {json::array({{{"id", "a"}, {"name", "n"}, {"pattern", "p"}}}), "missing field `priority`"},
      {json::array({{{"id", "a"}, {"name", "n"}, {"pattern", "p"}, {"priority", 2147483648LL}}}),
       "invalid value: integer `2147483648`, expected i32"},
      {json::array({{{"id", "a"}, {"name", "n"}, {"pattern", "p"}, {"priority", 1.5}}}),
       "invalid type: floating point `1.5`, expected i32"},
      {json::array({5}), "invalid type: integer `5`, expected struct MetadataPattern"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expect_error(*state_, "preview_metadata", {{"patterns", c.patterns}}),
              std::string("invalid args `patterns` for command `preview_metadata`: ") + c.error);
  }
  // The array form gives id, name, pattern and priority by position. A negative priority is
  // accepted, and with nothing loaded the answer is empty.
  EXPECT_EQ(expect_answer(*state_, "preview_metadata", {{"patterns", {{"a", "n", "p", -3}}}}), json::array());
}

}  // namespace
}  // namespace selvane::desktop::testing
