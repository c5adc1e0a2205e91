// The part of a tree below one vertex, measured, and the subtree sizes and Strahler orders that the
// subtree and colouring commands share.
#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "desktop/analysis/commands.h"
#include "desktop/analysis/resolution.h"
#include "desktop/analysis/stored_ids.h"
#include "desktop/app_state.h"
#include "desktop/json_values.h"
#include "desktop/json_writer.h"
#include "desktop/structures/tree_records.h"
#include "morphology/quadric.h"
#include "morphology/subtree.h"

namespace selvane::desktop {

namespace m = selvane::morphology;
using nlohmann::ordered_json;

namespace {

// Vertex ids to dense slots 0..n-1, one per distinct id: an open-addressing table, so that the sweep
// below allocates a few flat arrays instead of one node per vertex.
class SlotTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit SlotTable(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    keys_.resize(capacity);
    slots_.assign(capacity, kNone);
    mask_ = capacity - 1;
  }
  // The id's slot, a new one when the id is new.
  std::uint32_t insert(m::VertexId id) {
    std::size_t at = hash(id) & mask_;
    while (slots_[at] != kNone) {
      if (keys_[at] == id) return slots_[at];
      at = (at + 1) & mask_;
    }
    keys_[at] = id;
    slots_[at] = count_;
    return count_++;
  }
  std::uint32_t find(m::VertexId id) const {
    std::size_t at = hash(id) & mask_;
    while (slots_[at] != kNone) {
      if (keys_[at] == id) return slots_[at];
      at = (at + 1) & mask_;
    }
    return kNone;
  }
  std::uint32_t count() const { return count_; }

 private:
  static std::size_t hash(m::VertexId id) {
    std::uint64_t x = static_cast<std::uint64_t>(id) ^ (static_cast<std::uint64_t>(id >> 64) * 0x9E3779B97F4A7C15ULL);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return static_cast<std::size_t>(x);
  }
  std::vector<m::VertexId> keys_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace

// The values are defined as the fixed point of repeated passes over the vertex list: in each pass a
// vertex whose id has no value yet, and all of whose child ids have values, gives its id values. This
// sweep reaches the same fixed point in one ordered walk: a vertex becomes ready once its last child
// id has values, at the pass and position where a repeated pass would have found it, and a min-heap
// on (pass, position) settles ready vertices in the order the passes would. For a proper tree this is
// a plain post-order walk; the ordering only matters where ids repeat.
SubtreeOrders subtree_orders(const std::vector<m::Vertex>& vertices) {
  const std::size_t n = vertices.size();
  SlotTable table(n);
  std::vector<std::uint32_t> slot_of(n);
  for (std::size_t k = 0; k < n; ++k) slot_of[k] = table.insert(vertices[k].id);
  const std::size_t slots = table.count();

  struct Value {
    bool set = false;
    std::uint64_t size = 0;
    std::uint64_t strahler = 0;
    std::uint64_t pass = 0;
    std::size_t position = 0;
  };
  std::vector<Value> values(slots);
  const auto is_leaf = [&](std::size_t k) { return !vertices[k].children || vertices[k].children->empty(); };
  for (std::size_t k = 0; k < n; ++k) {
    if (is_leaf(k)) values[slot_of[k]] = Value{true, 1, 1, 0, 0};
  }

  // Child slots per vertex (kNone for a child id that names no vertex), and for every slot the
  // vertices waiting for it, as flat offset lists.
  std::vector<std::size_t> child_start(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) child_start[k + 1] = child_start[k] + (is_leaf(k) ? 0 : vertices[k].children->size());
  std::vector<std::uint32_t> child_slot(child_start[n]);
  std::vector<std::size_t> pending(n, 0);
  std::vector<std::size_t> wait_start(slots + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (is_leaf(k)) continue;
    std::size_t c = child_start[k];
    for (const m::VertexId child : *vertices[k].children) {
      const std::uint32_t s = table.find(child);
      child_slot[c++] = s;
      if (s == SlotTable::kNone) {
        ++pending[k];  // never settles
      } else if (!values[s].set) {
        ++pending[k];
        ++wait_start[s + 1];
      }
    }
  }
  for (std::size_t s = 0; s < slots; ++s) wait_start[s + 1] += wait_start[s];
  std::vector<std::size_t> waiters(wait_start[slots]);
  {
    std::vector<std::size_t> fill(wait_start.begin(), wait_start.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t c = child_start[k]; c < child_start[k + 1]; ++c) {
        const std::uint32_t s = child_slot[c];
        if (s != SlotTable::kNone && !values[s].set) waiters[fill[s]++] = k;
      }
    }
  }

  using Ready = std::pair<std::uint64_t, std::size_t>;  // (pass, position)
  std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
  const auto schedule = [&](std::size_t k) {
    std::uint64_t pass = 0;
    std::size_t position = 0;
    for (std::size_t c = child_start[k]; c < child_start[k + 1]; ++c) {
      const Value& v = values[child_slot[c]];
      if (std::tie(v.pass, v.position) > std::tie(pass, position)) {
        pass = v.pass;
        position = v.position;
      }
    }
    // Leaves hold their values before the first pass; otherwise a vertex after its last child's
    // position sees it in the same pass, one before it in the next.
    ready.push({pass == 0 ? 1 : (position < k ? pass : pass + 1), k});
  };
  for (std::size_t k = 0; k < n; ++k) {
    if (!is_leaf(k) && pending[k] == 0) schedule(k);
  }
  while (!ready.empty()) {
    const auto [pass, k] = ready.top();
    ready.pop();
    Value& own = values[slot_of[k]];
    if (own.set) continue;
    std::uint64_t size = 1;
    std::uint64_t highest = 0;
    std::uint64_t at_highest = 0;
    for (std::size_t c = child_start[k]; c < child_start[k + 1]; ++c) {
      const Value& v = values[child_slot[c]];
      size += v.size;
      if (v.strahler > highest) {
        highest = v.strahler;
        at_highest = 1;
      } else if (v.strahler == highest) {
        ++at_highest;
      }
    }
    own = Value{true, size, at_highest >= 2 ? highest + 1 : highest, pass, k};
    const std::uint32_t s = slot_of[k];
    for (std::size_t w = wait_start[s]; w < wait_start[s + 1]; ++w) {
      if (--pending[waiters[w]] == 0) schedule(waiters[w]);
    }
  }

  SubtreeOrders out;
  out.size.resize(n);
  out.strahler.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Value& v = values[slot_of[k]];
    if (!v.set) continue;
    out.size[k] = v.size;
    out.strahler[k] = v.strahler;
  }
  return out;
}

namespace {

// [l1/s, l2/s, l3/s] of a quadric, null when the eigenvalues sum to (nearly) zero.
std::expected<ordered_json, std::string> normalised_eigenvalues(const m::Mat3& quadric) {
  auto l = m::symmetric_eigenvalues_3x3(quadric);
  if (!l) return std::unexpected(l.error().display());
  const double s = (*l)[0] + (*l)[1] + (*l)[2];
  if (!(std::fabs(s) > 1e-10)) return ordered_json(nullptr);
  return ordered_json{finite_or_null((*l)[0] / s), finite_or_null((*l)[1] / s), finite_or_null((*l)[2] / s)};
}

}  // namespace

CommandResult analyse_subtree(CommandContext& context, const Args& args) {
  VertexIdTexts texts;
  const std::optional<std::string> compartment = args.opt_text("compartment");
  auto tree = load_analysis_dendrite(args.text("swcPath"), compartment, context.state.database, &texts);
  if (!tree) return std::unexpected(tree.error());
  const m::VertexId root = parse_vertex_id(args.text("vertexId"));
  const std::optional<m::Dendrite> subtree = m::extract_subtree(*tree, root);
  if (!subtree) return std::unexpected(std::string("Vertex not found"));
  const auto& vertices = subtree->vertices;

  std::uint64_t leaves = 0;
  std::uint64_t branch_points = 0;
  double max_path_distance = 0;
  std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash> index;
  index.reserve(vertices.size());
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    const m::Vertex& v = vertices[k];
    index[v.id] = k;
    if (!v.children || v.children->empty()) ++leaves;
    if (v.is_branch_point.value_or(false)) ++branch_points;
    if (v.path_distance && *v.path_distance > max_path_distance) max_path_distance = *v.path_distance;
  }
  double total_length = 0;
  for (const m::Edge& e : subtree->edges) total_length += edge_length(e);

  // Depth: breadth-first along the children lists, each id entered once.
  std::uint64_t depth = 0;
  {
    std::unordered_set<m::VertexId, m::VertexIdHash> seen{root};
    std::vector<m::VertexId> level{root};
    for (std::uint64_t d = 0; !level.empty(); ++d) {
      depth = d;
      std::vector<m::VertexId> next;
      for (const m::VertexId id : level) {
        const auto at = index.find(id);
        if (at == index.end() || !vertices[at->second].children) continue;
        for (const m::VertexId child : *vertices[at->second].children) {
          if (seen.insert(child).second) next.push_back(child);
        }
      }
      level = std::move(next);
    }
  }

  const SubtreeOrders orders = subtree_orders(vertices);
  std::unordered_map<m::VertexId, std::size_t, m::VertexIdHash> size_of;  // by id
  std::optional<std::uint64_t> strahler;
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    if (orders.size[k]) size_of[vertices[k].id] = *orders.size[k];
    if (vertices[k].id == root && orders.strahler[k]) strahler = orders.strahler[k];
  }
  double asymmetry_sum = 0;
  std::uint64_t asymmetry_count = 0;
  for (const m::Vertex& v : vertices) {
    if (!v.is_branch_point.value_or(false) || !v.children || v.children->size() != 2) continue;
    const auto size = [&](m::VertexId id) {
      const auto at = size_of.find(id);
      return at == size_of.end() ? 1.0 : static_cast<double>(at->second);
    };
    const double a = size((*v.children)[0]);
    const double b = size((*v.children)[1]);
    if (a + b > 2) {
      asymmetry_sum += std::fabs(a - b) / (a + b - 2);
      ++asymmetry_count;
    }
  }

  auto node_values = normalised_eigenvalues(subtree->node_quadric_sum);
  if (!node_values) return std::unexpected(node_values.error());
  auto edge_values = normalised_eigenvalues(subtree->complement_quadric_sum);
  if (!edge_values) return std::unexpected(edge_values.error());

  // Written straight: the subtree of a root is the whole tree.
  const std::uint64_t n_edges = subtree->edges.size();
  JsonWriter w(dendrite_text_bound(*subtree) + 1024);
  w.begin_object();
  w.field("rootId", id_text(texts, root));
  w.field("nVertices", vertices.size());
  w.field("nEdges", n_edges);
  w.field("nLeaves", leaves);
  w.field("nBranchPoints", branch_points);
  w.field("totalLength", total_length);
  w.field("avgEdgeLength", n_edges == 0 ? 0.0 : total_length / static_cast<double>(n_edges));
  w.field("maxPathDistance", max_path_distance);
  w.field("depth", depth);
  w.key("partitionAsymmetry");
  if (asymmetry_count == 0) {
    w.null();
  } else {
    w.value(asymmetry_sum / static_cast<double>(asymmetry_count));
  }
  w.field("strahlerNumber", strahler);
  w.field("nodeQuadricEigenvalues", *node_values);
  w.field("edgeQuadricEigenvalues", *edge_values);
  w.key("vertices");
  w.begin_array();
  for (const m::Vertex& v : vertices) write_subtree_vertex_named(w, v, texts);
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const m::Edge& e : subtree->edges) write_subtree_edge_named(w, e, texts);
  w.end_array();
  w.end_object();
  return written_answer(std::move(w));
}

}  // namespace selvane::desktop
