/*
 * Lays out a tree as a dendrogram and renders that layout as SVG or Newick text. dendrogram_layout
 * walks depth-first from the first vertex without a parent, using a stack of frames instead of
 * recursion. Leaves take consecutive x positions 0, 1, 2, and so on; each inner node sits at the
 * mean x of its laid-out children; y is the depth. Nodes are appended in visit order, so the root
 * is node 0, and each edge is added once its child's subtree is finished.
 */
#include "plots/dendrogram.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "util/number_format.h"

namespace selvane::plots {

namespace {

using morphology::Vertex;
using morphology::VertexId;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kMargin = 50;

// A vertex with no recorded path distance is placed at distance 0.
double distance_of(const Vertex& v) { return v.path_distance.value_or(0.0); }

bool has_children(const Vertex& v) { return v.children && !v.children->empty(); }

// One vertex whose children are being laid out.
struct Frame {
  const Vertex* vertex;
  std::size_t node;
  // next_child is the index of the next child id to try. position_sum and laid_out feed the mean
  // x, and descendants counts every child id below this vertex, whether laid out or not.
  std::size_t next_child = 0;
  double position_sum = 0;
  std::size_t laid_out = 0;
  std::uint64_t descendants = 0;
};

}  // namespace

Dendrogram dendrogram_layout(const morphology::Dendrite& tree) {
  Dendrogram out;
  std::unordered_map<VertexId, const Vertex*, morphology::VertexIdHash> index;
  index.reserve(tree.vertices.size());
  // A repeated id maps to its last vertex, because insert_or_assign overwrites the earlier entry.
  for (const Vertex& v : tree.vertices) index.insert_or_assign(v.id, &v);
  const auto root =
      std::find_if(tree.vertices.begin(), tree.vertices.end(), [](const Vertex& v) { return !v.parent; });
  if (root == tree.vertices.end()) return out;

  double next_leaf = 0;
  // Marks the vertices on the current root-to-node path. A child id that leads back onto this path
  // is not entered, so a cycle in the children lists cannot loop forever.
  std::unordered_map<const Vertex*, bool, std::hash<const Vertex*>> on_path;
  std::vector<Frame> stack;

  // Appends the node of `v`; a leaf is placed at once and returned, an inner node gets a frame.
  auto enter = [&](const Vertex& v, std::uint64_t depth) -> std::optional<std::size_t> {
    DendrogramNode node;
    node.vertex_id = v.id;
    node.depth = depth;
    node.y_position = static_cast<double>(depth);
    node.path_distance = distance_of(v);
    node.is_branch_point = v.is_branch_point.value_or(false);
    const std::size_t i = out.nodes.size();
    if (!has_children(v)) {
      node.is_terminal = true;
      node.x_position = next_leaf;
      next_leaf += 1;
      out.nodes.push_back(node);
      return i;
    }
    out.nodes.push_back(node);
    stack.push_back(Frame{&v, i});
    on_path[&v] = true;
    return std::nullopt;
  };
  // A finished child of the top frame: its position joins the mean, its edge follows its subtree.
  auto finish_child = [&](Frame& parent, std::size_t child_node) {
    const DendrogramNode& child = out.nodes[child_node];
    parent.position_sum += child.x_position;
    ++parent.laid_out;
    parent.descendants += 1 + child.n_descendants;
    out.edges.push_back(
        {parent.node, child_node, child.path_distance - out.nodes[parent.node].path_distance});
  };

  enter(*root, 0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = *top.vertex->children;
    if (top.next_child < children.size()) {
      const VertexId id = children[top.next_child++];
      const auto found = index.find(id);
      // Ids that are missing or already on the current path are not laid out. They add to
      // descendants but not to the mean x.
      if (found == index.end() || on_path[found->second]) {
        ++top.descendants;  // an id without a vertex still counts as one below
        continue;
      }
      const std::uint64_t depth = out.nodes[top.node].depth + 1;
      if (auto leaf = enter(*found->second, depth)) finish_child(stack.back(), *leaf);
      continue;
    }
    DendrogramNode& node = out.nodes[top.node];
    // An inner node whose children were all skipped keeps the x it was created with.
    if (top.laid_out > 0) node.x_position = top.position_sum / static_cast<double>(top.laid_out);
    node.n_descendants = top.descendants;
    on_path[top.vertex] = false;
    const std::size_t done = top.node;
    stack.pop_back();
    // Popping first leaves the parent's frame on top, ready to absorb the finished subtree.
    if (!stack.empty()) finish_child(stack.back(), done);
  }

  for (const DendrogramNode& n : out.nodes) {
    out.max_depth = std::max(out.max_depth, n.depth);
    if (n.path_distance > out.max_path_distance) out.max_path_distance = n.path_distance;
    if (n.is_terminal) ++out.width;
  }
  return out;
}

std::string dendrogram_svg(const Dendrogram& d) {
  double max_x = 0;
  for (const DendrogramNode& n : d.nodes) max_x = std::max(max_x, n.x_position);
  // Scales the widest x to the 700-pixel span between the margins and the deepest level to 500
  // pixels. A zero range keeps a scale of 1, so every node then sits at the margin.
  const double sx = max_x > 0 ? (kWidth - 2 * kMargin) / max_x : 1.0;
  const double sy = d.max_depth != 0 ? (kHeight - 2 * kMargin) / static_cast<double>(d.max_depth) : 1.0;
  auto px = [&](const DendrogramNode& n) { return n.x_position * sx + kMargin; };
  auto py = [&](const DendrogramNode& n) { return static_cast<double>(n.depth) * sy + kMargin; };

  std::string svg =
      fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">)"
                  R"(<rect x="0" y="0" width="{0}" height="{1}" fill="white"/>)",
                  kWidth, kHeight);
  for (const DendrogramEdge& e : d.edges) {
    const DendrogramNode& p = d.nodes[e.source_idx];
    const DendrogramNode& c = d.nodes[e.target_idx];
    // Each edge is drawn as an elbow: across at the parent's height to the child's x, then down to
    // the child.
    fmt::format_to(
        std::back_inserter(svg),
        R"(<path d="M {:.1f} {:.1f} L {:.1f} {:.1f} L {:.1f} {:.1f}" stroke="gray" stroke-width="1" fill="none"/>)",
        px(p), py(p), px(c), py(p), px(c), py(c));
  }
  for (const DendrogramNode& n : d.nodes) {
    const char* fill = n.is_branch_point ? "red" : n.is_terminal ? "blue" : "gray";
    const int r = n.is_branch_point ? 4 : n.is_terminal ? 3 : 2;
    fmt::format_to(std::back_inserter(svg), R"(<circle cx="{:.1f}" cy="{:.1f}" r="{}" fill="{}"/>)", px(n),
                   py(n), r, fill);
  }
  const int legend_circle = kWidth - kMargin - 60, legend_text = kWidth - kMargin - 50;
  fmt::format_to(
      std::back_inserter(svg),
      R"(<text x="{}" y="20" text-anchor="middle" font-size="16" font-weight="bold">Dendrogram View</text>)"
      R"(<circle cx="{}" cy="{}" r="4" fill="red"/><text x="{}" y="{}" font-size="10">Branch point</text>)"
      R"(<circle cx="{}" cy="{}" r="3" fill="blue"/><text x="{}" y="{}" font-size="10">Terminal</text></svg>)",
      kWidth / 2, legend_circle, 70, legend_text, 74, legend_circle, 90, legend_text, 94);
  return svg;
}

std::string dendrogram_newick(const Dendrogram& d) {
  // An empty layout still yields a well-formed, empty Newick tree.
  if (d.nodes.empty()) return "();";
  std::vector<std::vector<std::size_t>> children(d.nodes.size());
  for (const DendrogramEdge& e : d.edges) children[e.source_idx].push_back(e.target_idx);
  const auto root =
      std::find_if(d.nodes.begin(), d.nodes.end(), [](const DendrogramNode& n) { return n.depth == 0; });
  std::string out;
  // (node, next child) pairs: an inner node opens "(", separates its children with "," and closes
  // with "):" and its own path distance.
  std::vector<std::pair<std::size_t, std::size_t>> stack{
      {static_cast<std::size_t>(root - d.nodes.begin()), 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto& kids = children[node];
    if (kids.empty()) {
      // Leaves are named n followed by their node index. Inner nodes are written without a name,
      // with only their distance after the closing bracket.
      out += fmt::format("n{}:{}", node, util::format_number(d.nodes[node].path_distance));
      stack.pop_back();
      continue;
    }
    if (next == kids.size()) {
      out += "):" + util::format_number(d.nodes[node].path_distance);
      stack.pop_back();
      continue;
    }
    // For example, a root with leaves 1 and 2 gives (n1:a,n2:b):r; where a, b and r are the path
    // distances.
    out += next == 0 ? "(" : ",";
    // next is advanced before emplace_back, because emplace_back may move the stack and leave the
    // node and next references dangling.
    const std::size_t child = kids[next++];
    stack.emplace_back(child, 0);
  }
  return out + ";";
}

}  // namespace selvane::plots
