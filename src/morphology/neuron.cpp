#include "morphology/neuron.h"

#include <limits>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "morphology/sample_index.h"
#include "morphology/swc.h"
#include "morphology/text_scan.h"
#include "util/ascii.h"

namespace selvane::morphology {
namespace {

Vec3 position_of(const SwcSample& s) { return {s.x, s.y, s.z}; }

Vertex compartment_vertex(const SwcSample& s, const Vec3& centre) {
  Vertex v;
  v.id = vertex_id_from_swc(s.id);
  v.position = make_point(s.x, s.y, s.z);
  v.node_quadric = node_quadric(position_of(s), centre);
  return v;  // no radius: compartment trees carry none
}

std::optional<Vec3> mean_position(const std::vector<const SwcSample*>& samples) {
  if (samples.empty()) return std::nullopt;
  Vec3 sum{0, 0, 0};
  for (const SwcSample* s : samples) {
    sum[0] += s->x;
    sum[1] += s->y;
    sum[2] += s->z;
  }
  const double count = static_cast<double>(samples.size());
  return Vec3{sum[0] / count, sum[1] / count, sum[2] / count};
}

}  // namespace

// Every accepted name is ASCII, and no non-ASCII character lower-cases into one, so an ASCII
// lower-casing decides the same matches as the full Unicode mapping.
const std::array<Compartment, 4>& compartments() {
  static const std::array<Compartment, 4> table{{
      {&Neuron::soma, "Soma", "Soma"},
      {&Neuron::axon, "Axon", "Axon"},
      {&Neuron::basal_dendrite, "Basal", "Basal Dendrite"},
      {&Neuron::apical_dendrite, "Apical", "Apical Dendrite"},
  }};
  return table;
}

const Compartment* compartment_by_name(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  const auto& table = compartments();
  if (lower == "soma") return &table[0];
  if (lower == "axon") return &table[1];
  if (lower == "basal" || lower == "dendrite" || lower == "dendrites" || lower == "basal dendrite" ||
      lower == "basal dendrites") {
    return &table[2];
  }
  if (lower == "apical" || lower == "apical dendrite" || lower == "apical dendrites") return &table[3];
  return nullptr;
}

std::string unknown_compartment_text(std::string_view requested) {
  return fmt::format(
      "Unknown compartment type: '{}'. Valid types: Soma, Axon, Basal Dendrite, Apical Dendrite", requested);
}

std::string neuron_name_from_path(const std::filesystem::path& path) {
  // The last named component; "." components and trailing separators do not count, and ".." or a
  // bare root has no name.
  std::string last;
  bool found = false;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == "." || part == path.root_directory() || part == path.root_name()) continue;
    last = text;
    found = true;
  }
  if (!found || last == "..") return "unknown";
  const std::size_t dot = last.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? last : last.substr(0, dot);
  if (!text_scan::is_valid_utf8(stem)) return "unknown";
  return stem;
}

Dendrite build_compartment(const std::vector<SwcSample>& group, const std::vector<SwcSample>& all,
                           const Vec3& centre) {
  const SampleIndex in_all(all);
  const SampleIndex in_group(group);  // an id's vertex is its last group sample's
  const std::size_t n = group.size();

  // The group's points live in one block that its vertices share.
  const auto points = std::make_shared<std::vector<SharedPoint>>(n);
  std::vector<Vertex> vertices;
  vertices.reserve(n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    const SwcSample& s = group[i];
    (*points)[i] = SharedPoint{s.x, s.y, s.z};
    Vertex& v = vertices.emplace_back();
    v.id = vertex_id_from_swc(s.id);
    v.position = PointRef(points, &(*points)[i]);
    v.node_quadric = node_quadric(position_of(s), centre);  // no radius: compartment trees carry none
  }
  // Parents outside the group become attachment vertices, appended as they first appear.
  std::unordered_map<std::int32_t, std::size_t> attachment_index;
  std::vector<std::size_t> parent_of(n, std::numeric_limits<std::size_t>::max());

  std::vector<Edge> edges;
  edges.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const SwcSample& s = group[i];
    const std::int32_t p = s.parent;
    if (p == -1) continue;
    const std::size_t all_at = in_all.find(p);
    const std::size_t group_at = in_group.find(p);
    if (group_at == SampleIndex::kMissing && all_at == SampleIndex::kMissing) continue;  // a compartment root

    auto set_parent = [&] {
      Vertex& own = vertices[i];
      const std::size_t children = own.children ? own.children->size() : 0;
      own.parent = vertex_id_from_swc(p);
      own.degree = static_cast<std::uint64_t>(children) + 1;
      own.is_branch_point = children > 1;
    };
    std::size_t parent_at = group_at;
    if (group_at != SampleIndex::kMissing) {
      set_parent();
      add_child(vertices[group_at], vertex_id_from_swc(s.id));
    } else {
      auto [it, added] = attachment_index.try_emplace(p, vertices.size());
      if (added) {
        vertices.push_back(compartment_vertex(all[all_at], centre));
        parent_of.push_back(std::numeric_limits<std::size_t>::max());
      }
      add_child(vertices[it->second], vertex_id_from_swc(s.id));
      parent_at = it->second;
      set_parent();
    }
    parent_of[i] = parent_at;

    Edge e;
    e.vertex1 = vertex_id_from_swc(p);
    e.vertex2 = vertex_id_from_swc(s.id);
    // A group sample is always among all samples for a real file; a caller that passes a group
    // outside `all` still gets the parent vertex's own position rather than a crash.
    e.position1 = all_at != SampleIndex::kMissing
                      ? position_of(all[all_at])
                      : Vec3{vertices[parent_at].x(), vertices[parent_at].y(), vertices[parent_at].z()};
    e.position2 = position_of(s);
    const EdgeQuadrics q = edge_quadrics(e.position1, e.position2);
    e.complement_quadric = q.complement;
    e.direction_quadric = q.direction;
    edges.push_back(e);
  }

  // With every group id once, each vertex's id is its own (attachments are outside the group), and
  // the parents found above are the ones an id lookup would find.
  if (in_group.distinct() == n) {
    for (std::size_t& p : parent_of) {
      if (p == std::numeric_limits<std::size_t>::max()) p = vertices.size();
    }
    return assemble_dendrite(std::move(vertices), std::move(edges), parent_of);
  }
  return assemble_dendrite(std::move(vertices), std::move(edges));
}

Neuron neuron_from_samples(const std::vector<SwcSample>& samples, const std::filesystem::path& path) {
  Neuron neuron;
  neuron.name = neuron_name_from_path(path);
  neuron.source_path = path.string();
  if (samples.empty()) return neuron;

  std::vector<SwcSample> groups[4];
  std::vector<const SwcSample*> soma, roots;
  for (const SwcSample& s : samples) {
    if (s.type >= 1 && s.type <= 4) groups[s.type - 1].push_back(s);
    if (s.type == 1) soma.push_back(&s);
    if (s.parent == -1) roots.push_back(&s);
  }
  Vec3 centre = mean_position(soma).value_or(
      mean_position(roots).value_or(Vec3{samples.front().x, samples.front().y, samples.front().z}));

  std::optional<Dendrite>* targets[4] = {&neuron.soma, &neuron.axon, &neuron.basal_dendrite,
                                         &neuron.apical_dendrite};
  for (int k = 0; k < 4; ++k) {
    if (!groups[k].empty()) *targets[k] = build_compartment(groups[k], samples, centre);
  }
  return neuron;
}

Result<Neuron> neuron_from_swc_file(const std::filesystem::path& path) {
  auto samples = parse_swc_file(path);
  if (!samples) return std::unexpected(std::move(samples.error()));
  return neuron_from_samples(*samples, path);
}

std::expected<Dendrite, std::string> load_compartment_from_file(
    const std::filesystem::path& path, const std::optional<std::string>& compartment) {
  if (!compartment) {
    auto tree = load_swc_dendrite(path);
    if (!tree) return std::unexpected(fmt::format("Failed to load SWC file: {}", tree.error().display()));
    return std::move(*tree);
  }
  auto neuron = neuron_from_swc_file(path);
  if (!neuron) return std::unexpected(fmt::format("Failed to load neuron: {}", neuron.error().display()));
  const Compartment* wanted = compartment_by_name(*compartment);
  if (wanted == nullptr) return std::unexpected(unknown_compartment_text(*compartment));
  std::optional<Dendrite>& tree = (*neuron).*(wanted->member);
  if (!tree) return std::unexpected(fmt::format("Compartment '{}' not found in neuron", *compartment));
  return std::move(*tree);
}

}  // namespace selvane::morphology
