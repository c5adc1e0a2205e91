#include "desktop/structures/structure_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/change_events.h"
#include "desktop/import/workspace.h"
#include "desktop/structures/user_files.h"
#include "morphology/neuron.h"
#include "morphology/quadric.h"
#include "morphology/swc.h"
#include "morphology/swc_collect.h"
#include "morphology/swc_writer.h"
#include "morphology/vertex_id.h"
#include "util/ascii.h"
#include "util/atomic_write.h"
#include "util/log.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
namespace m = selvane::morphology;

namespace {

constexpr std::string_view kLogTarget = "selvane::structure";

std::expected<m::Dendrite, std::string> load_whole_tree(const std::string& path) {
  auto tree = m::load_swc_dendrite(path);
  if (!tree) return std::unexpected("Failed to load SWC file: " + tree.error().display());
  return std::move(*tree);
}

// ---- files --------------------------------------------------------------------------------------

// The last path component as text; none when there is none or it is not valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Two moves of the same file must not interleave their read and write; moves are rare and quick.
std::mutex& vertex_edit_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The id as the page sends it: an optional "+", then decimal digits only, value below 2^128. Leading
// zeros do not count against the 39 digits.
std::optional<m::VertexId> parse_sent_vertex_id(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return m::parse_vertex_id(digits);
}

// ---- crossings ----------------------------------------------------------------------------------

struct Crossing {
  double x, y, z;
};

inline double dot(const m::Vec3& a, const m::Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// The closest points of the two edges' lines, when both lie inside their segments and closer than the
// gap threshold. Edges that share a vertex, parallel and very short edges are never reported; any NaN
// fails a comparison and so reports nothing.
std::optional<Crossing> crossing_of(const m::Edge& e1, const m::Edge& e2, const CrossingThresholds& limits) {
  if (e1.vertex1 == e2.vertex1 || e1.vertex1 == e2.vertex2 || e1.vertex2 == e2.vertex1 ||
      e1.vertex2 == e2.vertex2) {
    return std::nullopt;
  }
  const m::Vec3& a1 = e1.position1;
  const m::Vec3& a2 = e2.position1;
  const m::Vec3 d1{e1.position2[0] - a1[0], e1.position2[1] - a1[1], e1.position2[2] - a1[2]};
  const m::Vec3 d2{e2.position2[0] - a2[0], e2.position2[1] - a2[1], e2.position2[2] - a2[2]};
  const m::Vec3 r{a1[0] - a2[0], a1[1] - a2[1], a1[2] - a2[2]};
  const double a = dot(d1, d1);
  const double b = dot(d1, d2);
  const double c = dot(d2, d2);
  const double d = dot(d1, r);
  const double e = dot(d2, r);
  const double den = a * c - b * b;
  if (std::abs(den) < limits.min_denominator) return std::nullopt;
  const double s = (b * e - c * d) / den;
  const double t = (a * e - b * d) / den;
  if (!(s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0)) return std::nullopt;
  const m::Vec3 p{a1[0] + s * d1[0], a1[1] + s * d1[1], a1[2] + s * d1[2]};
  const m::Vec3 q{a2[0] + t * d2[0], a2[1] + t * d2[1], a2[2] + t * d2[2]};
  const m::Vec3 gap{p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  if (!(dot(gap, gap) < limits.max_squared_gap)) return std::nullopt;
  return Crossing{0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])};
}

IntersectionInfo intersection_info(const m::Dendrite& tree, std::size_t i, std::size_t j,
                                   const Crossing& at) {
  const m::Edge& e1 = tree.edges[i];
  const m::Edge& e2 = tree.edges[j];
  return IntersectionInfo{i,
                          j,
                          m::vertex_id_to_string(e1.vertex1),
                          m::vertex_id_to_string(e1.vertex2),
                          m::vertex_id_to_string(e2.vertex1),
                          m::vertex_id_to_string(e2.vertex2),
                          at.x,
                          at.y,
                          at.z};
}

// Pairs (i < j) of edges whose bounding boxes, widened by the largest gap that can still count as a
// crossing, overlap on all three axes; found by sweeping along the widest axis. Any pair that can
// cross is among them: the closest points lie on the segments (0 <= s, t <= 1), so they differ by
// less than the gap on every axis. The widening also covers rounding in those points. An edge with a
// non-finite end never crosses (its closest point is not finite), so it takes no part.
// `visit(i, j)` (i < j) is called for each such pair as the sweep meets it, in no particular order,
// and ends the sweep by answering true. The pairs are never gathered: where edges pile up (samples
// at one spot) nearly every pair is a candidate, and a list of them would grow with n^2.
template <class Visit>
void for_each_candidate_pair(const m::Dendrite& tree, const CrossingThresholds& limits, Visit&& visit) {
  struct Box {
    m::Vec3 low, high;
    std::uint32_t edge;
  };
  std::vector<Box> boxes;
  boxes.reserve(tree.edges.size());
  double scale = 1.0;
  m::Vec3 span_low{HUGE_VAL, HUGE_VAL, HUGE_VAL};
  m::Vec3 span_high{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (std::size_t k = 0; k < tree.edges.size(); ++k) {
    const m::Edge& edge = tree.edges[k];
    Box box{{}, {}, static_cast<std::uint32_t>(k)};
    bool finite = true;
    for (int axis = 0; axis < 3; ++axis) {
      const double u = edge.position1[axis];
      const double v = edge.position2[axis];
      if (!std::isfinite(u) || !std::isfinite(v)) finite = false;
      box.low[axis] = std::min(u, v);
      box.high[axis] = std::max(u, v);
    }
    if (!finite) continue;
    for (int axis = 0; axis < 3; ++axis) {
      scale = std::max({scale, std::abs(box.low[axis]), std::abs(box.high[axis])});
      span_low[axis] = std::min(span_low[axis], box.low[axis]);
      span_high[axis] = std::max(span_high[axis], box.high[axis]);
    }
    boxes.push_back(box);
  }
  const double margin = std::sqrt(std::max(limits.max_squared_gap, 0.0)) * 1.001 + scale * 1e-9;

  int sweep = 0;
  for (int axis = 1; axis < 3; ++axis) {
    if (span_high[axis] - span_low[axis] > span_high[sweep] - span_low[sweep]) sweep = axis;
  }
  std::sort(boxes.begin(), boxes.end(),
            [sweep](const Box& a, const Box& b) { return a.low[sweep] < b.low[sweep]; });

  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box& a = boxes[k];
    const double reach = a.high[sweep] + margin;
    for (std::size_t l = k + 1; l < boxes.size() && boxes[l].low[sweep] <= reach; ++l) {
      const Box& b = boxes[l];
      bool overlap = true;
      for (int axis = 0; axis < 3 && overlap; ++axis) {
        overlap = b.low[axis] <= a.high[axis] + margin && a.low[axis] <= b.high[axis] + margin;
      }
      if (overlap && visit(std::min(a.edge, b.edge), std::max(a.edge, b.edge))) return;
    }
  }
}

// ---- base64 -------------------------------------------------------------------------------------

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

// ---- structure loading --------------------------------------------------------------------------

CommandResult dendrite_answer(const m::Dendrite& tree) {
  JsonWriter w(dendrite_text_bound(tree));
  write_dendrite(w, tree);
  return written_answer(std::move(w));
}

CommandResult load_swc_structure(CommandContext&, const Args& args) {
  auto tree = load_whole_tree(args.text("swcPath"));
  if (!tree) return std::unexpected(tree.error());
  return dendrite_answer(*tree);
}

CommandResult load_compartment_structure(CommandContext&, const Args& args) {
  const std::string path = args.text("swcPath");
  const std::string requested = args.text("compartmentType");
  auto neuron = m::neuron_from_swc_file(path);
  if (!neuron) return std::unexpected("Failed to load neuron: " + neuron.error().display());

  const m::Compartment* kind = m::compartment_by_name(requested);
  if (kind == nullptr) return std::unexpected(m::unknown_compartment_text(requested));
  const bool debug = log::enabled(log::Level::Debug, kLogTarget);
  if (debug) {
    log::debug(kLogTarget, fmt::format("[load_compartment_structure] path='{}', type='{}' -> {}", path,
                                       requested, kind->short_name));
    log::debug(kLogTarget,
               fmt::format("[load_compartment_structure] available: soma={}, axon={}, basal={}, apical={}",
                           neuron->soma.has_value(), neuron->axon.has_value(),
                           neuron->basal_dendrite.has_value(), neuron->apical_dendrite.has_value()));
  }
  const auto& compartment = (*neuron).*(kind->member);
  if (!compartment) return std::unexpected(fmt::format("Compartment '{}' not found in neuron", requested));
  if (debug) {
    log::debug(kLogTarget,
               fmt::format("[load_compartment_structure] found compartment: {} vertices, {} edges",
                           compartment->vertices.size(), compartment->edges.size()));
  }
  return dendrite_answer(*compartment);
}

CommandResult load_neuron_structure(CommandContext&, const Args& args) {
  auto neuron = m::neuron_from_swc_file(args.text("swcPath"));
  if (!neuron) return std::unexpected("Failed to load neuron: " + neuron.error().display());
  NeuronData data;
  for (const m::Compartment& kind : m::compartments()) {
    const auto& compartment = (*neuron).*(kind.member);
    if (!compartment) continue;
    data.available_types.emplace_back(kind.short_name);
    auto summary = compartment_summary(kind.display_name, *compartment);
    if (!summary) return std::unexpected(summary.error());
    data.compartments.push_back(std::move(*summary));
  }
  JsonWriter w;
  write_json(w, data);
  return written_answer(std::move(w));
}

CommandResult compute_dendrite_eigenvalues(CommandContext&, const Args& args) {
  auto tree = m::load_compartment_from_file(args.text("swcPath"), args.opt_text("compartment"));
  if (!tree) return std::unexpected(tree.error());
  const auto mode = args.opt_text("quadricMode");
  const m::Mat3& edge_sum =
      mode && *mode == "direction" ? tree->direction_quadric_sum : tree->complement_quadric_sum;

  auto node_info = m::quadric_eigenvalue_info(tree->node_quadric_sum);
  if (!node_info) return std::unexpected(node_info.error());
  auto edge_info = m::quadric_eigenvalue_info(edge_sum);
  if (!edge_info) return std::unexpected(edge_info.error());
  auto values = m::symmetric_eigenvalues_3x3(tree->node_quadric_sum);
  if (!values) return std::unexpected(values.error().display());
  const m::ShapeMeasures shape = m::shape_measures(*values);

  EigenvalueData data;
  data.eigenvalues = *values;
  data.anisotropy = shape.anisotropy;
  data.planarity = shape.planarity;
  data.linearity = shape.linearity;
  data.trace = shape.trace;
  data.node_quadric = *node_info;
  data.edge_quadric = *edge_info;
  JsonWriter w;
  write_json(w, data);
  return written_answer(std::move(w));
}

CommandResult process_swc_directory(CommandContext&, const Args& args) {
  const std::string directory = args.text("directoryPath");
  std::error_code ec;
  if (!fs::is_directory(directory, ec) || ec) return std::unexpected(directory + " is not a directory");

  std::vector<fs::path> files;
  if (auto listed = m::collect_swc_files(directory, false, files); !listed) {
    return std::unexpected(listed.error());
  }
  if (files.empty()) return std::unexpected(std::string("No SWC files found in directory"));

  DirectoryProcessResult result;
  result.total_files = files.size();
  for (const auto& file : files) {
    const std::string name = file_name_text(file).value_or("unknown");
    auto tree = m::load_swc_dendrite(file);
    if (!tree) {
      ++result.failed;
      result.errors.push_back(fmt::format("{}: {}", name, tree.error().display()));
      continue;
    }
    const TreeCounts counts = tree_counts(*tree);
    result.dendrite_summaries.push_back(DendriteSummary{name, counts.num_vertices, counts.num_edges,
                                                        counts.num_leaves, counts.num_branch_points,
                                                        counts.total_length});
    ++result.successful;
  }
  JsonWriter w;
  write_json(w, result);
  return written_answer(std::move(w));
}

// ---- crossings ----------------------------------------------------------------------------------

std::vector<IntersectionInfo> find_crossings_all_pairs(const m::Dendrite& tree,
                                                       const CrossingThresholds& limits) {
  std::vector<IntersectionInfo> found;
  const std::size_t n = tree.edges.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (auto at = crossing_of(tree.edges[i], tree.edges[j], limits)) {
        found.push_back(intersection_info(tree, i, j, *at));
      }
    }
  }
  return found;
}

std::vector<IntersectionInfo> find_crossings(const m::Dendrite& tree, const CrossingThresholds& limits) {
  std::vector<IntersectionInfo> found;
  for_each_candidate_pair(tree, limits, [&](std::uint32_t i, std::uint32_t j) {
    if (auto at = crossing_of(tree.edges[i], tree.edges[j], limits)) {
      found.push_back(intersection_info(tree, i, j, *at));
    }
    return false;
  });
  // Each pair is met once, so sorting by the two indices gives the all-pairs order.
  std::sort(found.begin(), found.end(), [](const IntersectionInfo& a, const IntersectionInfo& b) {
    return std::pair(a.edge1_index, a.edge2_index) < std::pair(b.edge1_index, b.edge2_index);
  });
  return found;
}

std::uint64_t count_crossings(const m::Dendrite& tree, const CrossingThresholds& limits) {
  std::uint64_t count = 0;
  for_each_candidate_pair(tree, limits, [&](std::uint32_t i, std::uint32_t j) {
    count += crossing_of(tree.edges[i], tree.edges[j], limits).has_value();
    return false;
  });
  return count;
}

bool has_crossing(const m::Dendrite& tree, const CrossingThresholds& limits) {
  bool crossed = false;
  for_each_candidate_pair(tree, limits, [&](std::uint32_t i, std::uint32_t j) {
    crossed = crossing_of(tree.edges[i], tree.edges[j], limits).has_value();
    return crossed;
  });
  return crossed;
}

CommandResult find_intersecting_edges(CommandContext&, const Args& args) {
  auto tree = load_whole_tree(args.text("swcPath"));
  if (!tree) return std::unexpected(tree.error());
  JsonWriter w;
  w.begin_array();
  for (const auto& info : find_crossings(*tree, kFindCrossings)) write_json(w, info);
  w.end_array();
  return written_answer(std::move(w));
}

CommandResult check_self_intersections(CommandContext&, const Args& args) {
  auto tree = load_whole_tree(args.text("swcPath"));
  if (!tree) return std::unexpected(tree.error());
  return CommandResult::value_type(has_crossing(*tree, kCheckCrossings));
}

// ---- vertex editing -----------------------------------------------------------------------------

CommandResult update_vertex_position_and_save(CommandContext& context, const Args& args) {
  const std::string path = args.text("filePath");
  const std::string sent_id = args.text("vertexId");
  const auto id = parse_sent_vertex_id(sent_id);
  if (!id) return std::unexpected("Invalid vertex ID: " + sent_id);

  std::lock_guard lock(vertex_edit_mutex());
  auto samples = m::parse_swc_file(path);
  if (!samples) return std::unexpected("Failed to load SWC file: " + samples.error().display());
  // The tree is built for its checks (a missing parent fails the move, as it fails a load); its
  // vertices are the samples in file order, so the first vertex with the id is that sample.
  auto tree = m::build_dendrite(*samples);
  if (!tree) return std::unexpected("Failed to load SWC file: " + tree.error().display());

  auto moved = std::find_if(samples->begin(), samples->end(),
                            [&](const m::SwcSample& s) { return m::vertex_id_from_swc(s.id) == *id; });
  if (moved == samples->end()) return std::unexpected(fmt::format("Vertex with ID {} not found", sent_id));

  // A position the reader would refuse is never written: the save would answer true and every later
  // reading of the file would fail. The reader's own checks decide, on the samples as they would
  // read back (the coordinates are written in a form that reads back to the same doubles).
  const double position[3] = {args.number("newX"), args.number("newY"), args.number("newZ")};
  static constexpr const char* kAxes[3] = {"x", "y", "z"};
  const auto refused = [&](const std::string& why) {
    return std::unexpected(fmt::format("Vertex {} cannot be moved to that position: {}", sent_id, why));
  };
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(position[k])) return refused(fmt::format("{} is not a finite number", kAxes[k]));
  }
  moved->x = position[0];
  moved->y = position[1];
  moved->z = position[2];
  if (auto unreadable = m::unmeasurable_lengths(*samples)) {
    return refused("the file would no longer read back (" + unreadable->display() + ")");
  }

  // The file is edited rather than written anew from the samples: its comments (a licence, the
  // provenance of the reconstruction) and every other sample stay exactly as the user had them.
  auto bytes = read_file_bytes(path);
  if (!bytes)
    return std::unexpected("Failed to load SWC file: " + m::MorphologyError::io(bytes.error()).display());
  auto text = m::move_sample_in_text(*bytes, *moved, position[0], position[1], position[2]);
  if (!text) return std::unexpected("Failed to load SWC file: " + text.error().display());
  if (auto written = util::write_file_atomically(path, *text); !written) {
    return std::unexpected("Failed to save SWC file: " + m::MorphologyError::io(written.error()).display());
  }
  // A loaded folder or batch may hold this file: its entry follows the saved file, or an import would
  // store the tree as it was when the folder was added. The file is saved whatever happens here.
  if (auto refreshed = refresh_workspace_file(context.state.directory, path); !refreshed) {
    log::warn(kLogTarget,
              fmt::format("[update_vertex_position_and_save] the workspace keeps the file as it was "
                          "read before: {}",
                          refreshed.error()));
  }
  // Every page that shows figures of the file computes them again or drops them; the calling page
  // hears of it before its answer, while the next edit of a file still waits.
  emit_file_saved(*context.events, path);
  return CommandResult::value_type(true);
}

// ---- image saving -------------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view input) {
  const std::size_t length = input.size();
  const std::size_t remainder = length % 4;
  // A single stray last byte (a newline, say) is named before anything else.
  if (remainder == 1) {
    const auto last = static_cast<std::uint8_t>(input[length - 1]);
    if (last != '=' && kDecodeTable[last] == kInvalid)
      return std::unexpected(invalid_symbol(length - 1, last));
  }
  // The last group, complete or not, may carry padding and is decoded apart.
  std::size_t body = length - remainder;
  if (remainder == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(length / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto byte = static_cast<std::uint8_t>(input[i + k]);
      const std::uint8_t value = kDecodeTable[byte];
      if (value == kInvalid) return std::unexpected(invalid_symbol(i + k, byte));
      group = (group << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t morsel_count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < length; ++k) {
    const auto byte = static_cast<std::uint8_t>(input[body + k]);
    if (byte == '=') {
      // Padding may only follow at least two symbols of the group.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, byte));
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    if (padding > 0) return std::unexpected(invalid_symbol(body + first_padding, '='));
    last_symbol = byte;
    const std::uint8_t value = kDecodeTable[byte];
    if (value == kInvalid) return std::unexpected(invalid_symbol(body + k, byte));
    morsels[morsel_count++] = value;
  }
  if (length > 0 && morsel_count < 2)
    return std::unexpected(fmt::format("Invalid input length: {}", body + morsel_count));
  if ((padding + morsel_count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::size_t tail_bytes = morsel_count * 6 / 8;
  const std::uint32_t tail = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // Bits of the last symbol beyond the bytes it completes must be zero in the canonical form.
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((tail & unused) != 0) {
    return std::unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + morsel_count - 1));
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(tail >> (24 - 8 * k)));
  return out;
}

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The kind of an image by its bytes (a PNG by its signature) or, for SVG text, by the data URL's type:
// the extension a file of it must carry, or empty for anything else (texts saved through the dialog).
std::string_view image_extension(std::string_view header, std::string_view content) {
  if (content.starts_with(kPngSignature)) return ".png";
  if (header.find("image/svg+xml") != std::string_view::npos) return ".svg";
  if (header.find("image/png") != std::string_view::npos) return ".png";
  return {};
}

}  // namespace

CommandResult save_image(CommandContext& context, const Args& args) {
  const std::string image_data = args.text("imageData");
  const std::string default_name = args.text("defaultFilename");

  // The data is read before the dialog: the kind of image it is decides the extension the file must
  // carry, and the dialog completes the chosen name with it before it asks whether to replace a file,
  // so the file written is the one the user was asked about. Faults of the data are answered after
  // the dialog, as they always were.
  const auto first_comma = image_data.find(',');
  std::string_view header;
  std::expected<std::vector<std::uint8_t>, std::string> bytes = std::vector<std::uint8_t>{};
  if (first_comma != std::string::npos) {
    header = std::string_view(image_data).substr(0, first_comma);
    const auto start = first_comma + 1;
    const auto second_comma = image_data.find(',', start);
    // Data that ends at its comma decodes to no bytes and is saved as an empty file.
    bytes = decode_base64(
        std::string_view(image_data)
            .substr(start, second_comma == std::string::npos ? std::string::npos : second_comma - start));
  }
  const std::string_view content =
      bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
            : std::string_view();
  // A file's name says its format: a PNG image always ends in ".png" (a name without it gets it),
  // and data that is not the image its type or name claims is not written at all.
  const std::string_view extension = image_extension(header, content);

  SaveAnswer chosen;
  try {
    // The dialog offers the kind of file the page means to save (texts such as Newick go unfiltered).
    std::vector<desktop::FileFilter> filters;
    if (util::ends_with_ignoring_ascii_case(default_name, ".svg"))
      filters.push_back({"SVG Image", {"svg"}});
    else if (!default_name.contains('.') || util::ends_with_ignoring_ascii_case(default_name, ".png"))
      filters.push_back({"PNG Image", {"png"}});
    if (extension.empty()) {
      chosen = context.state.dialogs.save_file("", default_name, filters);
    } else {
      chosen = context.state.dialogs.save_file_with_extension(
          "", default_name, filters, std::string(extension.substr(1)), ExtensionRule::unless_present);
    }
  } catch (const std::exception&) {
    // The dialog went away without an answer (the window closed while it was open).
    return std::unexpected(std::string("channel closed"));
  }
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return CommandResult::value_type(false);
  const std::string& target = **chosen;
  if (is_url_form(target)) return std::unexpected(std::string("URL paths are not supported for saving"));

  if (first_comma == std::string::npos) return std::unexpected(std::string("Invalid image data format"));
  if (!bytes) return std::unexpected("Failed to decode image data: " + bytes.error());
  if (extension == ".png" && !content.starts_with(kPngSignature)) {
    return std::unexpected(std::string("Image data is not a PNG image"));
  }
  if (extension.empty() &&
      (util::ends_with_ignoring_ascii_case(target, ".png") || util::ends_with_ignoring_ascii_case(target, ".svg"))) {
    return std::unexpected(fmt::format("{} names an image, but the data is not one", target));
  }
  if (auto written = util::write_file_atomically(target, content); !written) {
    return std::unexpected("Failed to write file: " + written.error());
  }
  return CommandResult::value_type(true);
}

}  // namespace selvane::desktop
