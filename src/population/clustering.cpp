#include "population/clustering.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace selvane::population {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The distance from the union of p and q to o, from P = D[p][o], Q = D[q][o] and d = D[p][q].
double lance_williams(LinkageMethod method, double P, double Q, double d, double n_p, double n_q, double n_o) {
  switch (method) {
    case LinkageMethod::Single:
      if (std::isnan(P)) return Q;
      if (std::isnan(Q)) return P;
      return Q < P ? Q : P;
    case LinkageMethod::Complete:
      if (std::isnan(P)) return Q;
      if (std::isnan(Q)) return P;
      return Q > P ? Q : P;
    case LinkageMethod::Average:
      return (Q * n_q + P * n_p) / (n_p + n_q);
    case LinkageMethod::Ward:
      return std::sqrt(((n_p + n_o) * (P * P) + (n_q + n_o) * (Q * Q) - n_o * (d * d)) / (n_p + n_q + n_o));
    case LinkageMethod::Weighted:
      return (P + Q) * 0.5;
  }
  return P;
}

// The working table of the merges. A merged cluster takes over the slot of its first part, so the
// table stays n x n; slots keep their cluster's id, by which the scan order is defined. Each active
// slot keeps the smallest value towards the active clusters of larger id (the first such cluster
// in id order on ties), so the nearest pair is found from n row minima instead of all pairs.
class MergeTable {
 public:
  explicit MergeTable(const std::vector<std::vector<double>>& matrix)
      : n_(matrix.size()), table_(n_ * n_), id_(n_), size_(n_, 1.0), row_best_(n_, kLargest),
        row_best_slot_(n_, kNone) {
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < n_; ++j) table_[i * n_ + j] = matrix[i][j];
      id_[i] = i;
      active_.push_back(i);
    }
    for (std::size_t slot : active_) refresh_row(slot);
  }

  // The slots of the pair to merge, first one of lower id.
  std::pair<std::size_t, std::size_t> nearest_pair() const {
    std::size_t best = kNone;
    for (std::size_t slot : active_) {
      if (row_best_slot_[slot] == kNone) continue;
      if (best == kNone || row_best_[slot] < row_best_[best] ||
          (row_best_[slot] == row_best_[best] && id_[slot] < id_[best])) {
        best = slot;
      }
    }
    if (best != kNone) return {best, row_best_slot_[best]};
    // No finite pair left: the two lowest active ids.
    std::size_t first = kNone;
    std::size_t second = kNone;
    for (std::size_t slot : active_) {
      if (first == kNone || id_[slot] < id_[first]) {
        second = first;
        first = slot;
      } else if (second == kNone || id_[slot] < id_[second]) {
        second = slot;
      }
    }
    return {first, second};
  }

  double value(std::size_t a, std::size_t b) const { return table_[a * n_ + b]; }
  std::size_t id(std::size_t slot) const { return id_[slot]; }
  double size(std::size_t slot) const { return size_[slot]; }

  // Joins the clusters of slots sp and sq into cluster `new_id`, which takes slot sp.
  void merge(std::size_t sp, std::size_t sq, std::size_t new_id, LinkageMethod method) {
    const double d = value(sp, sq);
    const double n_p = size_[sp];
    const double n_q = size_[sq];
    remove_active(sq);
    for (std::size_t o : active_) {
      if (o == sp) continue;
      const double updated = lance_williams(method, value(sp, o), value(sq, o), d, n_p, n_q, size_[o]);
      table_[sp * n_ + o] = updated;
      table_[o * n_ + sp] = updated;
    }
    id_[sp] = new_id;
    size_[sp] = n_p + n_q;
    // The new cluster has the largest id: its own row has no candidates.
    row_best_[sp] = kLargest;
    row_best_slot_[sp] = kNone;
    for (std::size_t o : active_) {
      if (o == sp) continue;
      if (row_best_slot_[o] == sp || row_best_slot_[o] == sq) {
        refresh_row(o);
      } else if (value(o, sp) < row_best_[o]) {
        // Larger id than every other candidate: it wins only when strictly smaller.
        row_best_[o] = value(o, sp);
        row_best_slot_[o] = sp;
      }
    }
  }

 private:
  void refresh_row(std::size_t o) {
    double best = kLargest;
    std::size_t best_slot = kNone;
    const double* row = &table_[o * n_];
    for (std::size_t s : active_) {
      if (id_[s] <= id_[o]) continue;
      const double v = row[s];
      if (v < best || (best_slot != kNone && v == best && id_[s] < id_[best_slot])) {
        best = v;
        best_slot = s;
      }
    }
    row_best_[o] = best;
    row_best_slot_[o] = best_slot;
  }

  void remove_active(std::size_t slot) {
    for (std::size_t i = 0; i < active_.size(); ++i) {
      if (active_[i] == slot) {
        active_[i] = active_.back();
        active_.pop_back();
        return;
      }
    }
  }

  std::size_t n_;
  std::vector<double> table_;
  std::vector<std::size_t> id_;
  std::vector<double> size_;
  std::vector<double> row_best_;
  std::vector<std::size_t> row_best_slot_;
  std::vector<std::size_t> active_;
};

// Cophenetic distances row by row: the heights of the merges that join sample i with every other
// sample, from the tree (the first merge joining two samples is their lowest common ancestor).
class CopheneticRows {
 public:
  CopheneticRows(const std::vector<HcaNode>& nodes, std::size_t n)
      : nodes_(nodes), n_(n), parent_(nodes.size(), kNone), start_(nodes.size(), 0), order_(n) {
    for (const HcaNode& node : nodes_) {
      if (node.left) parent_[*node.left] = node.id;
      if (node.right) parent_[*node.right] = node.id;
    }
    // Leaves in tree order: every cluster is a contiguous range. Children have smaller ids than
    // their parent, so walking ids downwards places each parent before its children.
    for (std::size_t c = nodes_.size(); c-- > n_;) {
      const HcaNode& node = nodes_[c];
      if (parent_[c] == kNone) start_[c] = 0;
      start_[*node.left] = start_[c];
      start_[*node.right] = start_[c] + nodes_[*node.left].count;
    }
    for (std::size_t i = 0; i < n_; ++i) order_[start_[i]] = i;
  }

  void fill(std::size_t i, std::vector<double>& heights) const {
    std::size_t current = i;
    while (parent_[current] != kNone) {
      const HcaNode& parent = nodes_[parent_[current]];
      const std::size_t sibling = *parent.left == current ? *parent.right : *parent.left;
      const std::size_t first = start_[sibling];
      for (std::size_t k = first; k < first + nodes_[sibling].count; ++k) heights[order_[k]] = parent.distance;
      current = parent.id;
    }
  }

 private:
  const std::vector<HcaNode>& nodes_;
  std::size_t n_;
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> order_;
};

double cophenetic_correlation(const std::vector<std::vector<double>>& matrix, const std::vector<HcaNode>& nodes,
                              std::size_t n) {
  if (n < 2) return 0;
  const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2;
  if (pairs < 2) return 0;
  const CopheneticRows rows(nodes, n);
  std::vector<double> heights(n, 0.0);
  double sum_x = 0;
  double sum_y = 0;
  for (std::size_t i = 0; i < n; ++i) {
    rows.fill(i, heights);
    for (std::size_t j = i + 1; j < n; ++j) {
      sum_x += matrix[i][j];
      sum_y += heights[j];
    }
  }
  const double mean_x = sum_x / pairs;
  const double mean_y = sum_y / pairs;
  double s_xy = 0;
  double s_xx = 0;
  double s_yy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    rows.fill(i, heights);
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = matrix[i][j] - mean_x;
      const double dy = heights[j] - mean_y;
      s_xy += dx * dy;
      s_xx += dx * dx;
      s_yy += dy * dy;
    }
  }
  const double root = std::sqrt(s_yy * s_xx);
  if (root < 1e-10) return 0;
  return s_xy / root;
}

}  // namespace

const char* linkage_method_name(LinkageMethod method) {
  switch (method) {
    case LinkageMethod::Single: return "Single";
    case LinkageMethod::Complete: return "Complete";
    case LinkageMethod::Average: return "Average";
    case LinkageMethod::Ward: return "Ward";
    case LinkageMethod::Weighted: return "Weighted";
  }
  return "Average";
}

std::expected<LinkageMethod, std::string> parse_linkage_method(std::string_view text) {
  const std::string lower = lower_for_matching(text);
  if (lower == "single") return LinkageMethod::Single;
  if (lower == "complete") return LinkageMethod::Complete;
  if (lower == "average" || lower == "upgma") return LinkageMethod::Average;
  if (lower == "ward") return LinkageMethod::Ward;
  if (lower == "weighted" || lower == "wpgma") return LinkageMethod::Weighted;
  return std::unexpected(fmt::format("Unknown linkage method: {}", text));
}

HcaResult hierarchical_clustering(const DissimilarityMatrix& dissimilarities, LinkageMethod method) {
  const std::size_t n = dissimilarities.n_samples;
  HcaResult result;
  result.nodes.reserve(n == 0 ? 0 : 2 * n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    HcaNode node;
    node.id = i;
    node.members.push_back(dissimilarities.labels[i]);
    result.nodes.push_back(std::move(node));
  }
  if (n > 0) {
    MergeTable table(dissimilarities.matrix);
    result.linkage.reserve(n - 1);
    for (std::size_t m = 0; m + 1 < n; ++m) {
      const auto [sp, sq] = table.nearest_pair();
      const std::size_t p = table.id(sp);
      const std::size_t q = table.id(sq);
      const std::size_t c = n + m;
      HcaNode node;
      node.id = c;
      node.left = p;
      node.right = q;
      node.distance = table.value(sp, sq);
      node.count = result.nodes[p].count + result.nodes[q].count;
      node.members.reserve(node.count);
      node.members.insert(node.members.end(), result.nodes[p].members.begin(), result.nodes[p].members.end());
      node.members.insert(node.members.end(), result.nodes[q].members.begin(), result.nodes[q].members.end());
      result.linkage.push_back({p, q, node.distance, node.count});
      result.nodes.push_back(std::move(node));
      table.merge(sp, sq, c, method);
    }
  }
  result.cophenetic_correlation = cophenetic_correlation(dissimilarities.matrix, result.nodes, n);
  result.labels = dissimilarities.labels;
  result.method = method;
  return result;
}

}  // namespace selvane::population
