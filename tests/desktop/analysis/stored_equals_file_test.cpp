// A stored neuron is analysed exactly as its file: every analysis command answers the same, bit for bit,
// for "db:<id>" as for the file's path, whichever way the neuron was stored (the import of a file list,
// the import of workspace files, the folder load into memory), for the whole tree, each compartment and
// merges of compartments in either order; and a population row equals the features of the same
// compartment or merge of the file. Run on every real reconstruction, on copies of real files named like
// a compartment, beginning with a byte-order mark or measured in nanometres, and on small files that list
// samples out of order. Copies with a byte-order mark, or in nanometres, answer as their originals.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "../maintenance_test_support.h"
#include "analysis/features.h"
#include "desktop/analysis/resolution.h"
#include "desktop/analysis/stored_ids.h"
#include "desktop/database/database_state.h"
#include "morphology/text_scan.h"
#include "morphology/vertex_id.h"
#include "population/feature_vector.h"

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

// A basal and an axon sample at one point, hanging from one soma sample; the apical sample hangs from
// the axon one. Told apart by position alone, the two are one sample, and the apical dendrite would
// seem to hang from the basal one.
constexpr const char* kBasalAndAxonAtOnePoint = R"(1 1 0 0 0 1 -1
2 3 1 0 0 1 1
3 2 1 0 0 1 1
4 4 2 0 0 1 3
)";

// Children listed before their parents, two roots: the soma hangs from a basal root, the axon from the
// soma's own root.
constexpr const char* kChildrenFirstTwoRoots = R"(3 2 0 0 0 1 2
5 1 2 0 0 1 4
2 1 2 1 0 1 -1
4 3 0 0 0 1 -1
)";

// The second soma sample hangs from a basal sample that lies at the first soma sample, in line with
// it: the soma's own samples (whose mean is the centre) cannot be told by their places from the
// samples it hangs from.
constexpr const char* kSomaInLine = R"(1 1 0 0 0 1 -1
2 3 0 0 0 1 1
3 1 2 0 0 1 2
4 2 1 0 0 1 1
5 2 1 1 0 1 4
)";

// A soma of three samples with an axon and a basal dendrite hanging from its two outer samples.
constexpr const char* kSomaOfThree = R"(1 1 0 0 0 1 -1
2 1 1 0 0 1 1
3 1 -1 0 0 1 1
4 2 2 0 0 1 2
5 2 3 0 0 1 4
6 2 4 1 0 1 5
7 2 4 -1 0 1 5
8 3 -2 0 0 1 3
9 3 -3 0 0 1 8
)";

// A basal root with a soma of two samples hanging from it, and a basal, an apical and an axon sample.
// Its retyped copy makes the second soma sample basal: the same points and parents, other types.
constexpr const char* kSomaSampleLaterRetyped = R"(1 3 0 0 0 1 -1
2 1 3 0 0 4 1
3 1 5 0 0 4 2
4 3 8 2 0 1 3
5 4 5 6 0 1 3
6 2 0 -4 0 1 1
)";

struct Sample {
  int type;
  double x, y, z;
  int parent;  // -1 for a root
};

std::string swc_text(const std::vector<Sample>& samples) {
  std::string text;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    text += fmt::format("{} {} {:.3f} {:.3f} {:.3f} 1 {}\n", i + 1, s.type, s.x, s.y, s.z, s.parent);
  }
  return text;
}

// A neuron of a few dozen samples: a soma of one to three at the start, then samples of the other three
// types, each hanging from an earlier sample, mostly of its own type; points on a grid of thousandths.
std::vector<Sample> generated_neuron(std::mt19937& random) {
  const auto offset = [&] { return static_cast<double>(static_cast<int>(random() % 10001) - 5000) / 1000; };
  std::vector<Sample> samples;
  const int soma = 1 + static_cast<int>(random() % 3), n = 12 + static_cast<int>(random() % 30);
  for (int i = 0; i < n; ++i) {
    if (i == 0) {
      samples.push_back({1, 0, 0, 0, -1});
      continue;
    }
    const int parent = i < soma ? i - 1 : static_cast<int>(random() % static_cast<unsigned>(i));
    const Sample& up = samples[static_cast<std::size_t>(parent)];
    int type = i < soma ? 1 : 2 + static_cast<int>(random() % 3);
    if (i >= soma && up.type != 1 && random() % 4 != 0) type = up.type;
    samples.push_back({type, up.x + offset(), up.y + offset(), up.z + offset(), parent + 1});
  }
  return samples;
}

// A hundred samples along one straight line, in steps that decimals do not write exactly.
std::string straight_chain() {
  std::string text = "1 1 0.1 0.2 0.3 1 -1\n";
  for (int k = 1; k < 100; ++k) {
    text += fmt::format("{} 3 {:.17g} {:.17g} {:.17g} 0.5 {}\n", k + 1, 0.1 + 0.3 * k, 0.2 + 0.4 * k, 0.3 + 0.4 * k, k);
  }
  return text;
}

// The compartment arguments compared: the whole tree, each compartment under each name a file takes
// for it, names that name none, and merges in both orders, with the soma too.
const std::vector<std::optional<std::string>> kCompartmentForms = {
    std::nullopt,
    "soma",
    "axon",
    "basal",
    "apical",
    "Dendrite",
    "dendrites",
    "Basal Dendrites",
    "apical dendrite",
    "APICAL DENDRITES",
    "whole",
    "",
    "merged:basal,apical",
    "merged:apical,basal",
    "merged:axon,basal,apical",
    "merged:apical,Basal Dendrite,axon",
    "merged:axon,soma",
    "merged:soma,axon",
    "merged:axon,basal",
    "merged:soma,basal,apical,axon"};

// Names a file refuses, and the names a file takes for a compartment with the compartment's first name.
const std::vector<std::string> kUnknownNames = {"whole", "", "merged", "full_tree"};
const std::vector<std::pair<std::string, std::string>> kOtherNames = {
    {"SOMA", "soma"},
    {"Axon", "axon"},
    {"Dendrite", "basal"},
    {"dendrites", "basal"},
    {"Basal Dendrites", "basal"},
    {"apical dendrite", "apical"},
    {"APICAL DENDRITES", "apical"}};

// The copy of a real file with every coordinate and radius multiplied by `factor`.
std::string scaled_copy(const fs::path& file, double factor) {
  std::istringstream in(read_text(file));
  std::string out, line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long id = 0, type = 0, parent = 0;
    double x = 0, y = 0, z = 0, r = 0;
    if (line.starts_with('#') || !(fields >> id >> type >> x >> y >> z >> r >> parent)) {
      out += line + "\n";
      continue;
    }
    out += fmt::format("{} {} {:.17g} {:.17g} {:.17g} {:.17g} {}\n", id, type, x * factor, y * factor, z * factor,
                       r * factor, parent);
  }
  return out;
}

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
    write_small_files(folder_);
    // A file named like a compartment, one written by a tool that puts a byte-order mark first, and one
    // measured in nanometres.
    fs::copy_file(data_file("neurom/simple.swc"), folder_ / "axon.swc");
    write_text(folder_ / "bom_Neuron.swc",
               std::string(m::text_scan::kUtf8ByteOrderMark) + read_text(data_file("neurom/Neuron.swc")));
    write_text(folder_ / "nm_C010398B-P2.CNG.swc", scaled_copy(data_file("tmd/C010398B-P2.CNG.swc"), 1000));
  }

  // Files whose samples of different types meet at one point or hang in line.
  static void write_small_files(const fs::path& folder) {
    write_text(folder / "basal_and_axon_at_one_point.swc", kBasalAndAxonAtOnePoint);
    write_text(folder / "children_first_two_roots.swc", kChildrenFirstTwoRoots);
    write_text(folder / "soma_in_line.swc", kSomaInLine);
    write_text(folder / "soma_of_three.swc", kSomaOfThree);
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
    // Answers name a stored vertex by its stored text; a rebuilt tree's id is made from that text.
    VertexIdTexts texts;
    auto from_db = load_analysis_dendrite(ref, compartment, db(), &texts);
    auto from_file = load_analysis_dendrite(file.string(), compartment, db());
    if (!from_db || !from_file) return ids;
    EXPECT_EQ(from_db->vertices.size(), from_file->vertices.size()) << file;
    if (from_db->vertices.size() != from_file->vertices.size()) return ids;
    for (std::size_t k = 0; k < from_db->vertices.size(); ++k) {
      const std::string file_id = m::vertex_id_to_string(from_file->vertices[k].id);
      ids[m::vertex_id_to_string(from_db->vertices[k].id)] = file_id;
      ids[id_text(texts, from_db->vertices[k].id)] = file_id;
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
    if (const auto whole = ids.find(text); whole != ids.end()) {
      value = whole->second;
      return;
    }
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

  // The features of the file's tree for a compartment argument, as a population row writes them; none
  // when the file has no such tree.
  std::optional<json> file_features(const fs::path& file, const std::optional<std::string>& compartment) {
    auto tree = load_analysis_dendrite(file.string(), compartment, db());
    if (!tree) return std::nullopt;
    auto features = selvane::analysis::extract_feature_vector(*tree, analysis_centre(*tree));
    if (!features) return std::nullopt;
    json values = json::array();
    for (double v : selvane::population::features_to_vector(*features)) {
      values.push_back(std::isfinite(v) ? json(v) : json(nullptr));
    }
    return values;
  }

  // The population row of one stored neuron in a compartment mode equals the file's features.
  void expect_population_row(std::int64_t neuron, const fs::path& file, const char* mode,
                             const std::vector<std::string>& types, const std::optional<std::string>& compartment) {
    const Reply row = call_command(*state_, "get_population_summary",
                                   {{"neuronIds", {neuron}},
                                    {"name", "p"},
                                    {"compartmentMode", mode},
                                    {"compartmentTypes", types}});
    const std::optional<json> expected = file_features(file, compartment);
    ASSERT_EQ(row.ok, expected.has_value()) << mode << " " << json(types) << " on " << file << ": " << row.body;
    if (!row.ok) return;
    EXPECT_TRUE(json::parse(row.body)["meanFeatures"] == *expected)
        << mode << " " << json(types) << " on " << file << "\n"
        << json::parse(row.body)["meanFeatures"] << "\n"
        << *expected;
  }

  // `whole_only`: the store keeps each neuron's whole tree alone. `at_least`: files compared.
  void compare_all(bool whole_only = false, int at_least = 20) {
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
      for (const std::optional<std::string>& compartment : kCompartmentForms) {
        if (compartment && whole_only) break;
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
        for (const char* criterion : {"straightness", "centrality", "radius", "combined"})
          expect_same("compute_path_decomposition", with({{"criterion", criterion}}), ref, file, ids);
        expect_same("compute_path_decomposition",
                    with({{"criterion", "combined"}, {"wLength", 0.1}, {"wRadius", 0.6}, {"wCentrality", 0.3}}),
                    ref, file, ids);
        expect_same("compute_evolving_quadric", base, ref, file, ids);
        expect_same("compute_evolving_quadric", with({{"reverse", true}, {"quadricMode", "direction"}}), ref, file,
                    ids);
        expect_same("generate_dendrogram", base, ref, file, ids);

        // A subtree below the first branch point (or the first vertex).
        auto tree = load_analysis_dendrite(file.string(), compartment, db());
        if (tree && !tree->vertices.empty()) {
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
          const Reply sub_db = call_command(*state_, "analyse_subtree", with({{"swcPath", ref}, {"vertexId", stored_vertex}}));
          const Reply sub_file =
              call_command(*state_, "analyse_subtree", with({{"swcPath", file.string()}, {"vertexId", vertex}}));
          ASSERT_TRUE(sub_db.ok && sub_file.ok) << sub_db.body << " | " << sub_file.body;
          json answer = json::parse(sub_db.body);
          map_ids(answer, ids);
          EXPECT_TRUE(answer == json::parse(sub_file.body)) << "analyse_subtree " << base << " on " << file << "\n"
                                                            << answer.dump().substr(0, 2000) << "\n"
                                                            << sub_file.body.substr(0, 2000);
        }
        if (compartment) continue;

        for (const char* metric : {"branch_order", "depth", "strahler_order", "path_distance"})
          expect_same("get_colored_vertices", {{"metric", metric}}, ref, file, ids);

        // The summary of the file, its compartments named as the file names them (a store that keeps
        // the whole tree alone has none to list).
        const Reply summary_db = call_command(*state_, "analyse_swc_file", {{"filePath", ref}});
        const Reply summary_file = call_command(*state_, "analyse_swc_file", {{"filePath", file.string()}});
        ASSERT_TRUE(summary_db.ok && summary_file.ok) << summary_db.body << " | " << summary_file.body;
        json summary = json::parse(summary_db.body), file_summary = json::parse(summary_file.body);
        if (whole_only) {
          EXPECT_EQ(summary["compartments"], json::array()) << file;
          file_summary["compartments"] = json::array();
        }
        EXPECT_EQ(summary, file_summary) << "analyse_swc_file on " << file;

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

      // A name the file refuses is refused with the file's words; every name the file takes for a
      // compartment answers as the compartment's first name does, also where the store keeps no
      // compartments.
      for (const std::string& name : kUnknownNames) {
        const Reply from_db =
            call_command(*state_, "extract_morphology_features", {{"swcPath", ref}, {"compartment", name}});
        const Reply from_file =
            call_command(*state_, "extract_morphology_features", {{"swcPath", file.string()}, {"compartment", name}});
        EXPECT_FALSE(from_db.ok) << name << " on " << file;
        EXPECT_EQ(from_db.body, from_file.body) << name << " on " << file;
      }
      for (const auto& [name, first] : kOtherNames) {
        for (const char* command : {"extract_morphology_features", "compute_tortuosity"}) {
          const Reply named = call_command(*state_, command, {{"swcPath", ref}, {"compartment", name}});
          const Reply by_first = call_command(*state_, command, {{"swcPath", ref}, {"compartment", first}});
          EXPECT_EQ(named.ok, by_first.ok) << command << " " << name << " on " << file;
          EXPECT_EQ(named.body, by_first.body) << command << " " << name << " on " << file;
        }
      }

      // Population rows: the whole neuron, each compartment, and merges in both orders.
      expect_population_row(found->second, file, "whole", {}, std::nullopt);
      if (whole_only) continue;
      for (const auto& [type, compartment] : {std::pair{"soma", "soma"}, std::pair{"axon", "axon"},
                                              std::pair{"basal_dendrite", "basal"},
                                              std::pair{"apical_dendrite", "apical"}})
        expect_population_row(found->second, file, "per_compartment", {type}, compartment);
      expect_population_row(found->second, file, "merged", {"basal_dendrite", "apical_dendrite"},
                            "merged:basal_dendrite,apical_dendrite");
      expect_population_row(found->second, file, "merged", {"apical_dendrite", "axon", "basal_dendrite"},
                            "merged:apical_dendrite,axon,basal_dendrite");
      expect_population_row(found->second, file, "merged", {"axon", "soma"}, "merged:axon,soma");
      expect_population_row(found->second, file, "merged", {"soma", "basal_dendrite", "apical_dendrite"},
                            "merged:soma,basal_dendrite,apical_dendrite");
    }
    EXPECT_GE(compared, at_least);
  }

  fs::path folder_;
};

// Every number of `scaled` is that of `original`, or `factor` times it (a length), up to rounding; all
// else is equal.
void expect_scaled(const json& scaled, const json& original, double factor, const std::string& where) {
  if (scaled.is_number() && original.is_number()) {
    const double s = scaled.get<double>(), o = original.get<double>();
    // The closed-form eigenvalues of a nearly double root carry rounding of about 1e-8 of the
    // matrix's size; values near zero are compared to the size of one unit, scaled or not.
    const auto near = [](double a, double b, double unit) {
      return std::abs(a - b) <= 1e-7 * std::max(std::abs(b), unit);
    };
    EXPECT_TRUE(near(s, o, 1) || near(s, factor * o, factor)) << where << ": " << s << " against " << o;
    return;
  }
  ASSERT_EQ(scaled.type(), original.type()) << where << ": " << scaled << " against " << original;
  if (scaled.is_object()) {
    ASSERT_EQ(scaled.size(), original.size()) << where;
    for (const auto& [key, value] : original.items()) expect_scaled(scaled.at(key), value, factor, where + "." + key);
  } else if (scaled.is_array()) {
    ASSERT_EQ(scaled.size(), original.size()) << where;
    for (std::size_t i = 0; i < original.size(); ++i)
      expect_scaled(scaled[i], original[i], factor, where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(scaled, original) << where;
  }
}

// A copy that begins with a byte-order mark answers as its original; a copy in nanometres (or in units
// a hundred thousand times smaller) reads, and its shape measures are those of the original, its lengths
// scaled: real cells and a straight chain, whose zero eigenvalues stay zero in every unit.
TEST_F(StoredEqualsFile, CopiesFromOtherToolsAndInOtherUnitsAnswerAsTheirOriginals) {
  use_database(temp_ / "copies.db");
  const auto answer = [&](const std::string& command, json args) {
    const Reply reply = call_command(*state_, command, args);
    EXPECT_TRUE(reply.ok) << command << " " << args << ": " << reply.body;
    return reply.ok ? json::parse(reply.body) : json();
  };
  const std::string bom(m::text_scan::kUtf8ByteOrderMark);
  for (const char* relative : {"neurom/Neuron.swc", "morphio/simple-windows-eol.swc"}) {
    const fs::path original = data_file(relative), copy = temp_ / "bom" / original.filename();
    write_text(copy, bom + read_text(original));
    for (const char* command : {"extract_morphology_features", "compute_dendrite_eigenvalues"}) {
      EXPECT_EQ(answer(command, {{"swcPath", copy.string()}}), answer(command, {{"swcPath", original.string()}}))
          << command << " " << relative;
    }
    EXPECT_EQ(answer("analyse_swc_file", {{"filePath", copy.string()}}),
              answer("analyse_swc_file", {{"filePath", original.string()}}))
        << relative;
    EXPECT_EQ(answer("detect_file_format", {{"filePath", copy.string()}}),
              answer("detect_file_format", {{"filePath", original.string()}}));
  }
  const fs::path asc = data_file("neurom/sample.asc"), asc_copy = temp_ / "bom" / "sample.asc";
  write_text(asc_copy, bom + read_text(asc));
  EXPECT_EQ(answer("load_asc_structure", {{"ascPath", asc_copy.string()}}),
            answer("load_asc_structure", {{"ascPath", asc.string()}}));
  EXPECT_EQ(answer("detect_file_format", {{"filePath", asc_copy.string()}}),
            answer("detect_file_format", {{"filePath", asc.string()}}));

  // A straight chain of samples: the smallest eigenvalues of its quadrics are zero, in any unit.
  const fs::path chain = temp_ / "chain" / "straight_chain.swc";
  write_text(chain, straight_chain());
  for (const auto& [relative, factor] :
       {std::pair{"tmd/C010398B-P2.CNG.swc", 1000.0}, std::pair{"neurom/Neuron.swc", 1000.0},
        std::pair{"tmd/C010398B-P2.CNG.swc", 100000.0}, std::pair{"neurom/soma_three_pt_soma.swc", 1000.0},
        std::pair{"neurom/soma_three_pt_soma.swc", 100000.0}, std::pair{"", 1000.0}, std::pair{"", 100000.0}}) {
    const fs::path original = *relative ? data_file(relative) : chain,
                   copy = temp_ / fmt::format("x{}", factor) / original.filename();
    write_text(copy, scaled_copy(original, factor));
    const auto both = [&](const std::string& command, const json& args, const char* path_key = "swcPath") {
      json on_copy = args, on_original = args;
      on_copy[path_key] = copy.string();
      on_original[path_key] = original.string();
      json scaled = answer(command, on_copy), unscaled = answer(command, on_original);
      // Crossings are found within distances fixed in the file's units, not relative to the cell.
      if (scaled.is_object()) scaled.erase("selfIntersections");
      if (unscaled.is_object()) unscaled.erase("selfIntersections");
      expect_scaled(scaled, unscaled, factor, fmt::format("{} {} x{}", command, relative, factor));
    };
    both("analyse_swc_file", json::object(), "filePath");
    both("compute_dendrite_eigenvalues", json::object());
    both("compute_dendrite_eigenvalues", {{"compartment", "basal"}});
    both("compute_path_decomposition", json::object());
    // Runs that are exactly straight tie in the straightness score up to the rounding of the closed-form
    // eigenvalues, so only cells without them are decomposed by it.
    if (std::string_view(relative).starts_with("tmd/") || std::string_view(relative) == "neurom/Neuron.swc")
      both("compute_path_decomposition", {{"criterion", "straightness"}});
    both("compute_tortuosity", json::object());
  }
}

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

// The copies that a merge of databases makes of neurons stored by the Data Loader answer as their files.
TEST_F(StoredEqualsFile, CopiesMergedFromADatabaseOfWorkspaceFiles) {
  const fs::path source = temp_ / "loaded.db";
  use_database(source);
  const json loaded = call("load_directory", {{"directoryPath", folder_.string()}});
  json ids = json::array();
  for (const json& f : loaded["files"]) ids.push_back(f["id"]);
  call("import_files", {{"request", {{"fileIds", ids}}}});
  use_database(temp_ / "merged_into.db");
  const json merged = call("merge_database_execute",
                           {{"request", {{"sourcePath", source.string()}, {"resolutions", json::array()}}}});
  ASSERT_TRUE(merged["success"]) << merged;
  compare_all();
}

// Rows stored by earlier builds carry no SWC types: while the neuron's file still holds the stored
// samples, the types are read from it.
TEST_F(StoredEqualsFile, RowsStoredWithoutTypesTakeThemFromTheirFile) {
  folder_ = temp_ / "small";
  write_small_files(folder_);
  fs::copy_file(data_file("neurom/soma_three_pt_soma.swc"), folder_ / "soma_three_pt_soma.swc");
  use_database(temp_ / "untyped.db");
  const json loaded = call("load_directory", {{"directoryPath", folder_.string()}});
  json ids = json::array();
  for (const json& f : loaded["files"]) ids.push_back(f["id"]);
  call("import_files", {{"request", {{"fileIds", ids}}}});
  with_connection([](sql::Connection& c) {
    EXPECT_TRUE(c.execute_batch("UPDATE vertices SET swc_type = NULL"));
    return 0;
  });
  compare_all(false, 5);
}

// A neuron stored by an earlier build (rows without types) whose file was later retyped (same points
// and parents, other types) answers as its rows answer without a file to take types from: the file's
// types are believed only while they are the ones the neuron's compartments were stored with. Stored
// by a file list (vertex ids name samples) and by the Data Loader (its rows placed among the samples),
// and a merge copy of the latter; the file retyped in place, and a retyped copy in the folder the
// neurons are relocated to.
TEST_F(StoredEqualsFile, RowsWithoutTypesWhoseFileWasRetypedAnswerAsStored) {
  const fs::path cells = temp_ / "retyped_cells";
  std::map<std::string, std::string> retyped;  // file name -> retyped text
  write_text(cells / "soma_sample_later_retyped.swc", kSomaSampleLaterRetyped);
  {
    std::string text = kSomaSampleLaterRetyped;
    text[text.find("3 1 5") + 2] = '3';
    retyped["soma_sample_later_retyped.swc"] = text;
  }
  std::mt19937 random(64);
  for (int k = 0; k < 40; ++k) {
    std::vector<Sample> samples = generated_neuron(random);
    const std::string name = fmt::format("generated_{}.swc", k);
    write_text(cells / name, swc_text(samples));
    Sample& changed = samples[random() % samples.size()];
    changed.type = 1 + static_cast<int>((static_cast<unsigned>(changed.type) + random() % 3) % 4);
    retyped[name] = swc_text(samples);
  }

  const fs::path list_db = temp_ / "retyped_list.db", loader_db = temp_ / "retyped_loader.db",
                 merged_db = temp_ / "retyped_merged.db";
  const std::vector<fs::path> databases = {list_db, loader_db, merged_db};
  use_database(list_db);
  std::vector<std::string> paths;
  for (const auto& [name, text] : retyped) paths.push_back((cells / name).string());
  call("import_swc_files_to_db", {{"filePaths", paths}});
  use_database(loader_db);
  const json loaded = call("load_directory", {{"directoryPath", cells.string()}});
  json file_ids = json::array();
  for (const json& f : loaded["files"]) file_ids.push_back(f["id"]);
  call("import_files", {{"request", {{"fileIds", file_ids}}}});
  use_database(merged_db);
  const json request = {{"sourcePath", loader_db.string()}, {"resolutions", json::array()}};
  const json merged = call("merge_database_execute", {{"request", request}});
  ASSERT_TRUE(merged["success"]) << merged;

  const std::vector<std::string> forms = {"soma", "axon", "basal", "apical", "merged:basal,soma",
                                          "merged:soma,axon,basal,apical", "merged:apical,basal,axon"};
  // Every answer of every stored neuron, keyed by neuron name and what was asked.
  const auto answers = [&](const fs::path& database) {
    use_database(database);
    std::map<std::string, std::string> all;
    for (const auto& [name, id] : stored()) {
      const std::string ref = "db:" + std::to_string(id);
      for (const std::string& form : forms) {
        const Reply reply =
            call_command(*state_, "extract_morphology_features", {{"swcPath", ref}, {"compartment", form}});
        all[name + " " + form] = reply.body;
      }
      for (const json& types : {json{"basal_dendrite", "soma"}, json{"soma", "axon", "apical_dendrite"}}) {
        const Reply row = call_command(*state_, "get_population_summary",
                                       {{"neuronIds", {id}},
                                        {"name", "p"},
                                        {"compartmentMode", "merged"},
                                        {"compartmentTypes", types}});
        all[name + " population " + types.dump()] = row.body;
      }
    }
    return all;
  };
  for (const fs::path& database : databases) {
    use_database(database);
    with_connection([](sql::Connection& c) {
      EXPECT_TRUE(c.execute_batch("UPDATE vertices SET swc_type = NULL"));
      return 0;
    });
  }
  // The rows as an earlier build answers them: without their file, placed by their positions alone.
  fs::rename(cells, temp_ / "hidden_cells");
  std::map<fs::path, std::map<std::string, std::string>> as_stored;
  for (const fs::path& database : databases) {
    as_stored[database] = answers(database);
    EXPECT_EQ(as_stored[database].size(), 41u * (forms.size() + 2)) << database;
  }
  const auto expect_as_stored = [&](const std::string& how) {
    for (const fs::path& database : databases) {
      const auto now = answers(database);
      for (const auto& [asked, answer] : as_stored.at(database)) {
        EXPECT_EQ(now.at(asked), answer) << how << " " << database.filename() << ": " << asked;
      }
    }
  };

  for (const auto& [name, text] : retyped) write_text(cells / name, text);
  // The retyped file itself answers otherwise, so an answer taken from its types would show.
  const std::string fixture = "soma_sample_later_retyped";
  const Reply from_file = call_command(
      *state_, "extract_morphology_features",
      {{"swcPath", (cells / (fixture + ".swc")).string()}, {"compartment", "merged:basal,soma"}});
  ASSERT_TRUE(from_file.ok) << from_file.body;
  EXPECT_NE(from_file.body, as_stored.at(list_db).at(fixture + " merged:basal,soma"));
  expect_as_stored("retyped in place");

  const fs::path moved = temp_ / "moved_cells";
  fs::rename(cells, moved);
  for (const fs::path& database : databases) {
    use_database(database);
    EXPECT_EQ(call("relocate_source_files", {{"newBaseDirectory", moved.string()}})["relocatedCount"], 41);
  }
  expect_as_stored("relocated to the retyped files");
}

TEST_F(StoredEqualsFile, FolderLoadedIntoMemory) {
  use_database(temp_ / "before.db");
  call("load_directory_to_memory", {{"directoryPath", folder_.string()}, {"includeSubdirectories", false}});
  compare_all(true);
}

}  // namespace
}  // namespace selvane::desktop::testing
