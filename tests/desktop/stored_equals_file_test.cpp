// A stored neuron is analysed exactly as its file: every analysis command answers the same, bit for bit,
// for "db:<id>" as for the file's path, whichever way the neuron was stored (the import of a file list,
// the import of workspace files, the folder load into memory). Run on every real reconstruction and on
// small files that list samples out of order.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "desktop/analysis/resolution.h"
#include "desktop/database/database_state.h"
#include "maintenance_test_support.h"
#include "morphology/vertex_id.h"

namespace selvane::desktop::testing {
namespace {

namespace m = selvane::morphology;
using nlohmann::json;

// Two roots; a child of the second root and the second root itself come before the first root.
constexpr const char* kChildBeforeItsRoot = R"(3 3 10 0 0 1 4
4 1 10 0 0 2 -1
5 3 10 5 0 1 3
1 1 0 0 0 2 -1
2 3 0 7 0 1 1
6 3 3 9 1 1 2
)";

// One root listed after all of its descendants, with branches in both directions.
constexpr const char* kRootLast = R"(2 3 1 2 0 1 3
4 3 -2 1 4 1 3
5 4 0 -6 2 1 1
3 1 0 1 0 2 1
1 1 0 0 0 3 -1
)";

class StoredEqualsFile : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    folder_ = temp_ / "cells";
    fs::create_directories(folder_);
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(SELVANE_DATA_DIR)) {
      if (entry.path().extension() != ".swc") continue;
      ASSERT_TRUE(names.insert(entry.path().stem().string()).second) << entry.path();
      fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    write_text(folder_ / "child_before_its_root.swc", kChildBeforeItsRoot);
    write_text(folder_ / "root_last.swc", kRootLast);
  }

  std::vector<fs::path> files() const {
    std::vector<fs::path> all;
    for (const auto& entry : fs::directory_iterator(folder_)) all.push_back(entry.path());
    std::sort(all.begin(), all.end());
    return all;
  }

  // The stored neuron of each file name (files that could not be stored have none).
  std::map<std::string, std::int64_t> stored() {
    return with_connection([&](sql::Connection& c) {
      std::map<std::string, std::int64_t> ids;
      auto st = c.prepare("SELECT name, id FROM neurons");
      while (*st->step()) ids[*st->get_text(0)] = *st->get_int64(1);
      return ids;
    });
  }

  // Stored vertex id text -> the file's, by vertex position (both trees keep the file's order).
  std::map<std::string, std::string> id_map(const std::string& ref, const fs::path& file,
                                            const std::optional<std::string>& compartment) {
    std::map<std::string, std::string> ids;
    auto from_db = load_analysis_dendrite(ref, compartment, db());
    auto from_file = load_analysis_dendrite(file.string(), compartment, db());
    if (!from_db || !from_file) return ids;
    EXPECT_EQ(from_db->vertices.size(), from_file->vertices.size()) << file;
    if (from_db->vertices.size() != from_file->vertices.size()) return ids;
    for (std::size_t k = 0; k < from_db->vertices.size(); ++k) {
      ids[m::vertex_id_to_string(from_db->vertices[k].id)] = m::vertex_id_to_string(from_file->vertices[k].id);
    }
    return ids;
  }

  // Every run of digits that is a stored vertex id becomes the file's id, inside texts too.
  static void map_ids(json& value, const std::map<std::string, std::string>& ids) {
    if (value.is_structured()) {
      for (json& item : value) map_ids(item, ids);
      return;
    }
    if (!value.is_string()) return;
    const std::string text = value.get<std::string>();
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
        out += text[i++];
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      const std::string run = text.substr(i, end - i);
      auto found = ids.find(run);
      out += found != ids.end() ? found->second : run;
      i = end;
    }
    value = out;
  }

  // Runs one command on the stored neuron and on the file; both fail, or both answer the same.
  void expect_same(const std::string& command, json args, const std::string& ref, const fs::path& file,
                   const std::map<std::string, std::string>& ids, const char* path_key = "swcPath") {
    json stored_args = args, file_args = args;
    stored_args[path_key] = ref;
    file_args[path_key] = file.string();
    const Reply from_db = call_command(*state_, command, stored_args);
    const Reply from_file = call_command(*state_, command, file_args);
    ASSERT_EQ(from_db.ok, from_file.ok) << command << " " << args << " on " << file << ": " << from_db.body
                                        << " | " << from_file.body;
    if (!from_db.ok) return;
    json answer = json::parse(from_db.body);
    map_ids(answer, ids);
    EXPECT_TRUE(answer == json::parse(from_file.body)) << command << " " << args << " on " << file << "\n"
                                                      << answer.dump().substr(0, 2000) << "\n"
                                                      << from_file.body.substr(0, 2000);
  }

  void compare_all() {
    const auto neurons = stored();
    int compared = 0;
    for (const fs::path& file : files()) {
      const auto found = neurons.find(file.stem().string());
      if (found == neurons.end()) {
        // Only a file that does not read is left out of a store.
        EXPECT_FALSE(call_command(*state_, "extract_morphology_features", {{"swcPath", file.string()}}).ok)
            << file;
        continue;
      }
      ++compared;
      const std::string ref = "db:" + std::to_string(found->second);
      for (const std::optional<std::string>& compartment :
           {std::optional<std::string>(), std::optional<std::string>("axon"), std::optional<std::string>("basal"),
            std::optional<std::string>("apical")}) {
        // The folder load into memory stores the whole tree only.
        if (compartment && !load_analysis_dendrite(ref, compartment, db())) continue;
        const auto ids = id_map(ref, file, compartment);
        json base = json::object();
        if (compartment) base["compartment"] = *compartment;
        const auto with = [&](json extra) {
          json args = base;
          args.update(extra);
          return args;
        };
        expect_same("extract_morphology_features", base, ref, file, ids);
        expect_same("validate_morphology", with({{"strict", false}}), ref, file, ids);
        expect_same("validate_morphology", with({{"strict", true}}), ref, file, ids);
        expect_same("compute_sholl_analysis", base, ref, file, ids);
        expect_same("compute_sholl_analysis", with({{"stepSize", 3.5}, {"maxRadius", 40}}), ref, file, ids);
        expect_same("compute_lmeasure_metrics", base, ref, file, ids);
        expect_same("compute_tortuosity", base, ref, file, ids);
        expect_same("compute_path_decomposition", base, ref, file, ids);
        expect_same("compute_path_decomposition", with({{"criterion", "weighted"}, {"wRadius", 0}}), ref, file,
                    ids);
        expect_same("compute_evolving_quadric", base, ref, file, ids);
        expect_same("compute_evolving_quadric", with({{"reverse", true}, {"quadricMode", "direction"}}), ref, file,
                    ids);
        expect_same("generate_dendrogram", base, ref, file, ids);
        if (compartment) continue;
        for (const char* metric : {"branch_order", "depth", "strahler_order", "path_distance"})
          expect_same("get_colored_vertices", {{"metric", metric}}, ref, file, ids);
        // A subtree below the first branch point (or the first vertex).
        auto tree = load_analysis_dendrite(file.string(), std::nullopt, db());
        ASSERT_TRUE(tree) << tree.error();
        std::string vertex = m::vertex_id_to_string(tree->vertices.front().id);
        for (const m::Vertex& v : tree->vertices) {
          if (v.is_branch_point.value_or(false)) {
            vertex = m::vertex_id_to_string(v.id);
            break;
          }
        }
        std::string stored_vertex;
        for (const auto& [from, to] : ids) {
          if (to == vertex) stored_vertex = from;
        }
        const Reply sub_db = call_command(*state_, "analyse_subtree", {{"swcPath", ref}, {"vertexId", stored_vertex}});
        const Reply sub_file =
            call_command(*state_, "analyse_subtree", {{"swcPath", file.string()}, {"vertexId", vertex}});
        ASSERT_TRUE(sub_db.ok && sub_file.ok) << sub_db.body << " | " << sub_file.body;
        json answer = json::parse(sub_db.body);
        map_ids(answer, ids);
        EXPECT_TRUE(answer == json::parse(sub_file.body)) << "analyse_subtree on " << file;

        const Reply pair_db = call_command(*state_, "compare_neurons", {{"swcPath1", ref}, {"swcPath2", ref}});
        const Reply pair_file =
            call_command(*state_, "compare_neurons", {{"swcPath1", file.string()}, {"swcPath2", file.string()}});
        ASSERT_EQ(pair_db.ok, pair_file.ok) << pair_db.body << " | " << pair_file.body;
        if (pair_db.ok) {
          EXPECT_EQ(json::parse(pair_db.body), json::parse(pair_file.body)) << file;
        }

        const fs::path csv_db = temp_ / "db.csv", csv_file = temp_ / "file.csv";
        const Reply export_db = call_command(*state_, "export_to_csv", {{"swcPath", ref}, {"outputPath", csv_db}});
        const Reply export_file =
            call_command(*state_, "export_to_csv", {{"swcPath", file.string()}, {"outputPath", csv_file}});
        ASSERT_TRUE(export_db.ok && export_file.ok) << export_db.body << " | " << export_file.body;
        // The files differ only in the line that names the source.
        const auto without_source = [](std::string text) {
          const std::size_t at = text.find("# Source: ");
          if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
          return text;
        };
        EXPECT_TRUE(without_source(read_text(csv_db)) == without_source(read_text(csv_file))) << file;
      }
    }
    EXPECT_GE(compared, 20);
  }

  fs::path folder_;
};

TEST_F(StoredEqualsFile, ImportOfAFileList) {
  use_database(temp_ / "list.db");
  std::vector<std::string> paths;
  for (const fs::path& file : files()) paths.push_back(file.string());
  call("import_swc_files_to_db", {{"filePaths", paths}});
  compare_all();
}

TEST_F(StoredEqualsFile, ImportOfWorkspaceFiles) {
  use_database(temp_ / "workspace.db");
  const json loaded = call("load_directory", {{"directoryPath", folder_.string()}});
  json ids = json::array();
  for (const json& f : loaded["files"]) ids.push_back(f["id"]);
  call("import_files", {{"request", {{"fileIds", ids}}}});
  compare_all();
}

TEST_F(StoredEqualsFile, FolderLoadedIntoMemory) {
  use_database(temp_ / "before.db");
  call("load_directory_to_memory", {{"directoryPath", folder_.string()}, {"includeSubdirectories", false}});
  compare_all();
}

}  // namespace
}  // namespace selvane::desktop::testing
