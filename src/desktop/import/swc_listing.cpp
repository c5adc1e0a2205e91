/*
 * Lists SWC files in a folder and summarises one SWC tree for two desktop commands. list_folder
 * walks folders with opendir and readdir, following links through stat and recording each entered
 * folder's device and inode so that a cycle is entered once; list_swc_files sorts what it gathers.
 * analyse_swc_file loads a file from disk or, for a path beginning "db:", a stored neuron through
 * the database state. It then derives node counts, bounds, edge-length statistics and normalised
 * quadric eigenvalues. It lists compartments from the stored structures or from the file's neuron.
 */
#include "desktop/import/swc_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/analysis/resolution.h"
#include "desktop/app_state.h"
#include "desktop/database/database_files.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/import/workspace.h"
#include "desktop/json_values.h"
#include "desktop/structures/structure_commands.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"
#include "util/log.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

// Failing to open or read this folder returns an error, but a sub-folder's failure is only logged,
// so one unreadable subtree does not lose the rest. Names are paths relative to root when
// recursive, and bare entry names otherwise.
std::expected<void, std::string> list_folder(const fs::path& folder, const fs::path& root, bool recursive,
                                             std::vector<std::string>& names, std::set<FolderKey>& entered) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return std::unexpected(
        fmt::format("Failed to read directory {}: {}", path_text(folder), util::os_error_text(errno)));
  }
  // Closer closes the handle on every return path, including the readdir error return.
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  struct stat self {};
  // The folder records itself before its entries are read, so a link inside it pointing back to it
  // is skipped. If fstat fails, nothing is recorded.
  if (::fstat(::dirfd(dir), &self) == 0) entered.insert({self.st_dev, self.st_ino});
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first and only a
    // nonzero value afterwards counts as a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected("Failed to read directory entry: " + util::os_error_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / std::string(name);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;  // a link whose target cannot be read: neither
    // stat follows links, so a link to an SWC file is listed and a link to a folder is descended
    // into. The extension test uses the entry's own name, not the link target's.
    if (S_ISREG(info.st_mode)) {
      if (m::has_swc_extension(name)) names.push_back(recursive ? relative_path_text(path, root) : path_text(name));
    } else if (recursive && S_ISDIR(info.st_mode)) {
      // A folder reached again (a link back up the tree) is not listed twice, so the listing ends.
      if (entered.contains({info.st_dev, info.st_ino})) continue;
      // The recursion shares root, names and the entered set, so every name is relative to the top
      // folder and a folder reached twice is skipped.
      if (auto r = list_folder(path, root, recursive, names, entered); !r) log::warn("selvane::file_dialog", r.error());
    }
  }
  return {};
}

// Eigenvalue failure writes the message into *error and returns null. The caller checks error
// after each call, since the return value alone cannot tell failure from a near-zero trace.
ordered_json quadric_data(const m::Mat3& matrix, std::expected<ordered_json, std::string>* error) {
  auto values = m::symmetric_eigenvalues_3x3(matrix);
  if (!values) {
    *error = std::unexpected(values.error().display());
    return nullptr;
  }
  const auto [l1, l2, l3] = *values;
  const double trace = l1 + l2 + l3;
  // A near-zero trace gives null without touching *error, so it is not a failure. Otherwise the
  // eigenvalues are divided by the trace and sum to one; for example 2, 1, 1 becomes 0.5, 0.25,
  // 0.25.
  if (std::abs(trace) <= 1e-10) return nullptr;
  ordered_json j = ordered_json::object();
  j["ev1"] = finite_or_null(l1 / trace);
  j["ev2"] = finite_or_null(l2 / trace);
  j["ev3"] = finite_or_null(l3 / trace);
  const m::ShapeMeasures shape = m::shape_measures(*values);
  j["anisotropy"] = finite_or_null(shape.anisotropy);
  j["planarity"] = finite_or_null(shape.planarity);
  j["linearity"] = finite_or_null(shape.linearity);
  return j;
}

// Adds the "Failed to load SWC file: " prefix to the loader's error text.
std::expected<m::Dendrite, std::string> load_whole_file(const fs::path& file) {
  auto tree = m::load_swc_dendrite(file);
  if (!tree) return std::unexpected("Failed to load SWC file: " + tree.error().display());
  return std::move(*tree);
}

// The name a file's answer gives the compartment that a stored structure holds; a structure of
// another type keeps its stored name.
std::string compartment_display_name(const DendriticStructureRecord& s) {
  // Only these four structure types are renamed. Any other type falls through to the stored name.
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"soma", "Soma"},
      {"axon", "Axon"},
      {"basal_dendrite", "Basal Dendrite"},
      {"apical_dendrite", "Apical Dendrite"}};
  for (const auto& [type, name] : kNames) {
    if (s.structure_type == type) return name;
  }
  return s.name;
}

// A stored neuron's compartments ("db:<neuron id>[:<structure id>]"): its structures other than the
// whole tree, named as the file's answer names them, with their counts.
std::expected<ordered_json, std::string> stored_compartments(DatabaseState& state, std::string_view path) {
  // The caller only passes paths starting "db:". The neuron id is the text up to the next ':', so
  // "db:42:7" yields 42. from_chars must consume all of it, so "db:" or "db:42x" fails. The
  // structure id after the second ':' is not used here.
  const std::string_view rest = path.substr(3);
  const std::string_view piece = rest.substr(0, rest.find(':'));
  std::int64_t neuron_id = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), neuron_id);
  if (ec != std::errc{} || end != piece.data() + piece.size()) {
    return std::unexpected(std::string("Invalid neuron ID in db path"));
  }
  // The open connection's lock is held until the structures have been listed and the function
  // returns.
  auto lock = get_open_connection(state);
  if (!lock) return std::unexpected(lock.error());
  auto structures = list_structures(lock->connection(), neuron_id);
  if (!structures) return std::unexpected("Failed to get structures: " + structures.error());
  ordered_json list = ordered_json::array();
  for (const DendriticStructureRecord& s : *structures) {
    // Whole-tree structures are skipped, so only the parts of the neuron are listed.
    if (is_whole_tree_type(s.structure_type)) continue;
    ordered_json info = ordered_json::object();
    info["name"] = compartment_display_name(s);
    info["vertices"] = s.num_vertices;
    info["edges"] = s.num_edges;
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace

// A fresh visited set for each call means two separate listings do not suppress each other's
// folders.
std::expected<void, std::string> list_swc_names(const fs::path& folder, const fs::path& root, bool recursive,
                                                std::vector<std::string>& names) {
  std::set<FolderKey> entered;
  return list_folder(folder, root, recursive, names, entered);
}

CommandResult list_swc_files(CommandContext&, const Args& args) {
  const fs::path directory(args.text("directoryPath"));
  const bool recursive = args.opt_boolean("includeSubdirectories").value_or(false);
  std::error_code ec;
  // The error_code overload does not throw. Any status failure yields a status that fs::exists
  // treats as absent, so it reports "Directory does not exist".
  const fs::file_status status = fs::status(directory, ec);
  if (!fs::exists(status)) return std::unexpected(std::string("Directory does not exist"));
  if (!fs::is_directory(status)) return std::unexpected(std::string("Path is not a directory"));
  std::vector<std::string> names;
  // Passing the directory as both folder and root makes recursive names relative to it.
  if (auto r = list_swc_names(directory, directory, recursive, names); !r) return std::unexpected(r.error());
  // readdir gives no order, so names are sorted bytewise after everything is gathered.
  std::sort(names.begin(), names.end());
  return answer(ordered_json(names));
}

CommandResult analyse_swc_file(CommandContext& context, const Args& args) {
  const std::string path = args.text("filePath");
  // The "db:" prefix picks the database loader. The same text is passed again to
  // stored_compartments further down.
  const bool stored = path.starts_with("db:");
  const fs::path file(path);
  std::expected<m::Dendrite, std::string> tree =
      stored ? load_analysis_dendrite(path, std::nullopt, context.state.database) : load_whole_file(file);
  if (!tree) return std::unexpected(tree.error());

  // A root has no parent. A leaf has no children list or an empty one. A branch point counts only
  // where is_branch_point is set and true.
  std::uint64_t roots = 0, branch_points = 0, leaves = 0;
  constexpr double kMax = std::numeric_limits<double>::max();
  // Bounds start at the opposite extremes so the first coordinate replaces them. NaN coordinates
  // are skipped for their axis only.
  double lo[3] = {kMax, kMax, kMax}, hi[3] = {-kMax, -kMax, -kMax};
  for (const m::Vertex& v : tree->vertices) {
    roots += !v.parent;
    branch_points += v.is_branch_point.value_or(false);
    leaves += !v.children || v.children->empty();
    const double p[3] = {v.x(), v.y(), v.z()};
    for (int k = 0; k < 3; ++k) {
      if (std::isnan(p[k])) continue;
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  ordered_json j = ordered_json::object();
  j["rootNodes"] = roots;
  j["branchPoints"] = branch_points;
  j["leafNodes"] = leaves;
  j["selfIntersections"] = count_crossings(*tree, kFindCrossings);
  if (tree->vertices.empty()) {
    j["bounds"] = nullptr;
    j["boundingDiagonal"] = nullptr;
  } else {
    ordered_json bounds = ordered_json::object();
    const char* keys[3][2] = {{"minX", "maxX"}, {"minY", "maxY"}, {"minZ", "maxZ"}};
    double squared = 0;
    for (int k = 0; k < 3; ++k) {
      bounds[keys[k][0]] = finite_or_null(lo[k]);
      bounds[keys[k][1]] = finite_or_null(hi[k]);
      squared += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    }
    j["bounds"] = std::move(bounds);
    j["boundingDiagonal"] = finite_or_null(std::sqrt(squared));
  }
  // An empty edge list gives null statistics rather than a division by zero in the mean.
  if (tree->edges.empty()) {
    j["edgeStats"] = nullptr;
  } else {
    double min = kMax, max = -kMax, total = 0;
    for (const m::Edge& e : tree->edges) {
      const double dx = e.position2[0] - e.position1[0], dy = e.position2[1] - e.position1[1],
                   dz = e.position2[2] - e.position1[2];
      const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
      // A NaN length is kept out of min and max but still added to total, so total and mean then
      // come out null through finite_or_null.
      if (!std::isnan(length)) {
        min = std::min(min, length);
        max = std::max(max, length);
      }
      total += length;
    }
    ordered_json stats = ordered_json::object();
    stats["min"] = finite_or_null(min);
    stats["max"] = finite_or_null(max);
    stats["mean"] = finite_or_null(total / static_cast<double>(tree->edges.size()));
    stats["total"] = finite_or_null(total);
    j["edgeStats"] = std::move(stats);
  }
  // error starts as a value, and quadric_data overwrites it only on failure. The node quadric is
  // checked before the edge quadric is computed, so the first failure is returned.
  std::expected<ordered_json, std::string> error = ordered_json();
  j["nodeQuadric"] = quadric_data(tree->node_quadric_sum, &error);
  if (!error) return std::unexpected(error.error());
  j["edgeQuadric"] = quadric_data(tree->complement_quadric_sum, &error);
  if (!error) return std::unexpected(error.error());

  ordered_json compartments = ordered_json::array();
  // A stored neuron lists its database structures. A file is read again as a neuron; if that read
  // fails, compartments stays empty rather than failing the command.
  if (stored) {
    auto listed = stored_compartments(context.state.database, path);
    if (!listed) return std::unexpected(listed.error());
    compartments = std::move(*listed);
  } else if (auto neuron = m::neuron_from_swc_file(file)) {
    for (const m::Compartment& c : m::compartments()) {
      // Each compartment's member pointer picks an optional dendrite from the neuron, and absent
      // ones are skipped.
      const std::optional<m::Dendrite>& part = (*neuron).*(c.member);
      if (!part) continue;
      ordered_json info = ordered_json::object();
      info["name"] = c.display_name;
      info["vertices"] = part->vertices.size();
      info["edges"] = part->edges.size();
      compartments.push_back(std::move(info));
    }
  }
  j["compartments"] = std::move(compartments);
  return answer(std::move(j));
}

}  // namespace selvane::desktop
