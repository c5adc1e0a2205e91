#pragma once
// Trees for the quadric and path tests, built by the system's own SWC tree builder from sample rows,
// so repeated ids, cycles and child order come out exactly as they would from a file.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morphology/swc.h"
#include "morphology/tree.h"
#include "morphology/vertex_id.h"

namespace selvane::analysis::testing {

struct Row {
  std::int32_t id;
  std::int32_t parent;
  double x = 0, y = 0, z = 0;
  double radius = 1;
};

inline morphology::Dendrite tree_of(const std::vector<Row>& rows) {
  std::vector<morphology::SwcSample> samples;
  for (const Row& r : rows) samples.push_back({r.id, 3, r.x, r.y, r.z, r.radius, r.parent});
  auto tree = morphology::build_dendrite(std::move(samples));
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().display());
  return tree ? std::move(*tree) : morphology::Dendrite{};
}

inline std::vector<morphology::VertexId> ids(std::initializer_list<std::int32_t> list) {
  std::vector<morphology::VertexId> out;
  for (std::int32_t id : list) out.push_back(morphology::vertex_id_from_swc(id));
  return out;
}

inline morphology::Vertex& vertex(morphology::Dendrite& tree, std::int32_t id) {
  for (auto& v : tree.vertices) {
    if (v.id == morphology::vertex_id_from_swc(id)) return v;
  }
  ADD_FAILURE() << "no vertex " << id;
  return tree.vertices.front();
}

// Every SWC file of the shared reconstructions, smallest first.
inline std::vector<std::filesystem::path> real_swc_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SELVANE_DATA_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".swc") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::filesystem::file_size(a) < std::filesystem::file_size(b);
  });
  return files;
}

}  // namespace selvane::analysis::testing
