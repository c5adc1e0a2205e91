/*
 * Tests agglomerative hierarchical clustering of a dissimilarity matrix under five linkage
 * methods. Samples are nodes 0 to n-1, and merge m creates node n + m, which linkage rows refer
 * to. Beyond exact small cases, it checks the implementation against two slow references.
 * full_scan_linkage rescans a growing table for the closest pair at every merge.
 * scan_cophenetic_correlation replays the linkage rows to get each pair's merge height.
 */
#include "population/clustering.h"

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace selvane::population {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The order here matches the expected-height array in ThreeSamplesUnderEachLinkage.
constexpr LinkageMethod kMethods[] = {LinkageMethod::Single, LinkageMethod::Complete, LinkageMethod::Average,
                                      LinkageMethod::Ward, LinkageMethod::Weighted};

// Labels are "s" plus the row index, so node members can be checked by sample number.
DissimilarityMatrix matrix_of(std::vector<std::vector<double>> values) {
  DissimilarityMatrix d;
  d.n_samples = values.size();
  for (std::size_t i = 0; i < values.size(); ++i) d.labels.push_back("s" + std::to_string(i));
  d.matrix = std::move(values);
  return d;
}

// Needed because NaN never compares equal to itself, while a NaN height or correlation is an
// expected result.
bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(ParseLinkageMethod, TextsAndErrors) {
  struct Case {
    const char* text;
    LinkageMethod method;
  };
  // Names match case-insensitively, and UPGMA and WPGMA are aliases for Average and Weighted.
  const Case cases[] = {{"single", LinkageMethod::Single},     {"COMPLETE", LinkageMethod::Complete},
                        {"average", LinkageMethod::Average},   {"UPGMA", LinkageMethod::Average},
                        {"Upgma", LinkageMethod::Average},     {"ward", LinkageMethod::Ward},
                        {"Weighted", LinkageMethod::Weighted}, {"wpgma", LinkageMethod::Weighted}};
  for (const Case& c : cases) {
    auto parsed = parse_linkage_method(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.method) << c.text;
  }
  EXPECT_STREQ(linkage_method_name(LinkageMethod::Average), "Average");
  // No trimming: a leading space or the empty string fails, and the error echoes the text
  // unchanged.
  for (const char* text : {"centroid", "median", " average", ""}) {
    auto parsed = parse_linkage_method(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), std::string("Unknown linkage method: ") + text);
  }
}

TEST(HierarchicalClustering, OneAndTwoSamples) {
  // A single sample gives one leaf node and no merges, and the correlation is 0 because there are
  // no pairs.
  const HcaResult one = hierarchical_clustering(matrix_of({{0}}), LinkageMethod::Average);
  ASSERT_EQ(one.nodes.size(), 1u);
  EXPECT_FALSE(one.nodes[0].left);
  EXPECT_EQ(one.nodes[0].members, std::vector<std::string>{"s0"});
  EXPECT_TRUE(one.linkage.empty());
  EXPECT_EQ(one.cophenetic_correlation, 0);

  // The root gets id n + 0 = 2. With one pair both variances are zero, so the correlation is
  // reported as 0, not NaN.
  const HcaResult two = hierarchical_clustering(matrix_of({{0, 2}, {2, 0}}), LinkageMethod::Ward);
  ASSERT_EQ(two.nodes.size(), 3u);
  const HcaNode& root = two.nodes[2];
  EXPECT_EQ(root.id, 2u);
  EXPECT_EQ(root.left, 0u);
  EXPECT_EQ(root.right, 1u);
  EXPECT_EQ(root.distance, 2);
  EXPECT_EQ(root.count, 2u);
  EXPECT_EQ(root.members, (std::vector<std::string>{"s0", "s1"}));
  ASSERT_EQ(two.linkage.size(), 1u);
  EXPECT_EQ(two.linkage[0].a, 0u);
  EXPECT_EQ(two.linkage[0].b, 1u);
  EXPECT_EQ(two.linkage[0].height, 2);
  EXPECT_EQ(two.linkage[0].size, 2u);
  EXPECT_EQ(two.cophenetic_correlation, 0);
  EXPECT_EQ(two.method, LinkageMethod::Ward);
  EXPECT_EQ(two.labels, (std::vector<std::string>{"s0", "s1"}));
}

TEST(HierarchicalClustering, ThreeSamplesUnderEachLinkage) {
  const DissimilarityMatrix d = matrix_of({{0, 1, 4}, {1, 0, 3}, {4, 3, 0}});
  // Samples 0 and 1 merge first at 1. Node 3 then meets sample 2 at distances 4 and 3, giving
  // single min 3, complete max 4, average and weighted 3.5, and Ward sqrt((2 * 16 + 2 * 9 - 1 * 1)
  // / 3) = sqrt(49 / 3).
  const double heights[] = {3, 4, 3.5, std::sqrt(49.0 / 3), 3.5};
  for (std::size_t i = 0; i < 5; ++i) {
    const HcaResult r = hierarchical_clustering(d, kMethods[i]);
    SCOPED_TRACE(linkage_method_name(kMethods[i]));
    ASSERT_EQ(r.linkage.size(), 2u);
    EXPECT_EQ(r.linkage[0].a, 0u);
    EXPECT_EQ(r.linkage[0].b, 1u);
    EXPECT_EQ(r.linkage[0].height, 1);
    EXPECT_EQ(r.linkage[1].a, 2u);
    EXPECT_EQ(r.linkage[1].b, 3u);
    EXPECT_NEAR(r.linkage[1].height, heights[i], 1e-12);
    EXPECT_EQ(r.linkage[1].size, 3u);
    // Members follow the row's a then b: sample 2 before node 3's s0 and s1.
    EXPECT_EQ(r.nodes[4].members, (std::vector<std::string>{"s2", "s0", "s1"}));
    // Cophenetic heights are (1, h, h), an affine image of (0, 1, 1), so the Pearson correlation
    // with (1, 4, 3) is 15 / sqrt(252) ≈ 0.9449 whatever h each method gives.
    EXPECT_NEAR(r.cophenetic_correlation, 0.9449, 1e-4);
  }
}

TEST(HierarchicalClustering, TiesGoToTheFirstPairScanned) {
  // All distances tie, so the row-major scan keeps its first pair, (0, 1). The input distances
  // have zero variance, so the correlation is 0.
  const HcaResult r = hierarchical_clustering(matrix_of({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}), LinkageMethod::Average);
  EXPECT_EQ(r.linkage[0].a, 0u);
  EXPECT_EQ(r.linkage[0].b, 1u);
  EXPECT_EQ(r.cophenetic_correlation, 0);
}

TEST(HierarchicalClustering, NonFiniteDistancesAreNeverChosen) {
  // The NaN pair 0-1 is passed over for the finite ones.
  const HcaResult skip = hierarchical_clustering(matrix_of({{0, kNaN, 2}, {kNaN, 0, 1}, {2, 1, 0}}),
                                                 LinkageMethod::Complete);
  // A NaN fails every < test, so the pair (1, 2) at 1 is chosen instead.
  EXPECT_EQ(skip.linkage[0].a, 1u);
  EXPECT_EQ(skip.linkage[0].b, 2u);
  EXPECT_EQ(skip.linkage[1].height, 2);  // the larger of NaN and 2 is 2

  // Nothing finite at all: the two lowest active ids merge at their table value, n - 1 rows.
  const double inf = std::numeric_limits<double>::infinity();
  // The search starts at the largest finite double, so neither NaN nor infinity ever beats it.
  // With no pair found, the two lowest active ids merge at whatever the table holds, here NaN.
  const HcaResult none = hierarchical_clustering(
      matrix_of({{0, kNaN, inf, kNaN}, {kNaN, 0, kNaN, kNaN}, {inf, kNaN, 0, kNaN}, {kNaN, kNaN, kNaN, 0}}),
      LinkageMethod::Average);
  ASSERT_EQ(none.linkage.size(), 3u);
  EXPECT_EQ(none.linkage[0].a, 0u);
  EXPECT_EQ(none.linkage[0].b, 1u);
  EXPECT_TRUE(std::isnan(none.linkage[0].height));
  EXPECT_EQ(none.linkage[1].a, 2u);
  EXPECT_EQ(none.linkage[1].b, 3u);
  EXPECT_EQ(none.linkage[2].a, 4u);
  EXPECT_EQ(none.linkage[2].b, 5u);
  EXPECT_EQ(none.nodes.back().count, 4u);
  // NaN and infinite inputs carry through the Pearson sums into the correlation.
  EXPECT_TRUE(std::isnan(none.cophenetic_correlation));
}

// The merges exactly as the full scan over the growing (2n - 1) x (2n - 1) table makes them.
std::vector<LinkageRow> full_scan_linkage(const std::vector<std::vector<double>>& matrix, LinkageMethod method) {
  // The table grows by one row and column per merge, so the new cluster's index equals the old
  // table size, which is n + m.
  const std::size_t n = matrix.size();
  std::vector<std::vector<double>> table = matrix;
  std::vector<double> size(n, 1);
  std::vector<bool> active(n, true);
  std::vector<LinkageRow> rows;
  for (std::size_t m = 0; m + 1 < n; ++m) {
    // Strict < lets only the first of equal pairs in row-major order win, and never picks a NaN,
    // an infinity or the maximum itself.
    double best = std::numeric_limits<double>::max();
    std::size_t bp = 0, bq = 0;
    bool found = false;
    for (std::size_t p = 0; p < table.size(); ++p) {
      if (!active[p]) continue;
      for (std::size_t q = p + 1; q < table.size(); ++q) {
        if (active[q] && table[p][q] < best) {
          best = table[p][q];
          bp = p;
          bq = q;
          found = true;
        }
      }
    }
    // Reached when no active pair holds a value below the maximum finite double; at least two ids
    // are active because m + 1 < n.
    if (!found) {
      std::vector<std::size_t> ids;
      for (std::size_t i = 0; i < table.size(); ++i)
        if (active[i]) ids.push_back(i);
      bp = ids[0];
      bq = ids[1];
    }
    const double d = table[bp][bq];
    const std::size_t c = table.size();
    // The table is padded with zeros; rows of merged clusters keep stale values but are skipped
    // through active.
    for (auto& row : table) row.push_back(0);
    table.emplace_back(c + 1, 0.0);
    for (std::size_t o = 0; o < c; ++o) {
      if (!active[o] || o == bp || o == bq) continue;
      const double P = table[bp][o], Q = table[bq][o];
      const double np = size[bp], nq = size[bq], no = size[o];
      double v = 0;
      switch (method) {
        // Single and complete take the non-NaN side when one is NaN. Average weights by cluster
        // size, weighted takes the plain mean, and Ward applies the Lance–Williams update to
        // squared distances before taking the root.
        case LinkageMethod::Single: v = std::isnan(P) ? Q : std::isnan(Q) ? P : std::min(P, Q); break;
        case LinkageMethod::Complete: v = std::isnan(P) ? Q : std::isnan(Q) ? P : std::max(P, Q); break;
        case LinkageMethod::Average: v = (Q * nq + P * np) / (np + nq); break;
        case LinkageMethod::Ward: v = std::sqrt(((np + no) * (P * P) + (nq + no) * (Q * Q) - no * (d * d)) / (np + nq + no)); break;
        case LinkageMethod::Weighted: v = (P + Q) * 0.5; break;
      }
      table[c][o] = v;
      table[o][c] = v;
    }
    active[bp] = false;
    active[bq] = false;
    active.push_back(true);
    size.push_back(size[bp] + size[bq]);
    // size has just grown by the merged size, so the sum here equals that new entry.
    rows.push_back({bp, bq, d, static_cast<std::size_t>(size[bp] + size[bq])});
  }
  return rows;
}

// Cophenetic distances by following the linkage rows for every pair, and their Pearson correlation.
double scan_cophenetic_correlation(const std::vector<std::vector<double>>& matrix,
                                   const std::vector<LinkageRow>& rows) {
  // For each pair, both current cluster ids are replaced by n + m whenever row m absorbs them. The
  // first row where they meet gives the cophenetic height, and a pair never joined keeps 0.
  const std::size_t n = matrix.size();
  std::vector<double> x, y;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      std::size_t ci = i, cj = j;
      double height = 0;
      for (std::size_t m = 0; m < rows.size(); ++m) {
        if (rows[m].a == ci || rows[m].b == ci) ci = n + m;
        if (rows[m].a == cj || rows[m].b == cj) cj = n + m;
        if (ci == cj) {
          height = rows[m].height;
          break;
        }
      }
      x.push_back(matrix[i][j]);
      y.push_back(height);
    }
  }
  double mx = 0, my = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    mx += x[k];
    my += y[k];
  }
  mx /= static_cast<double>(x.size());
  my /= static_cast<double>(y.size());
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    sxy += (x[k] - mx) * (y[k] - my);
    sxx += (x[k] - mx) * (x[k] - mx);
    syy += (y[k] - my) * (y[k] - my);
  }
  // If either variance product falls below 1e-10 the correlation is 0, matching the
  // implementation's zero for tied or single-pair inputs.
  return std::sqrt(syy * sxx) < 1e-10 ? 0 : sxy / std::sqrt(syy * sxx);
}

// Random matrices with many ties (small integers), some NaN and infinite entries, under every linkage:
// the kept row minima give the same merges, in the same order, as the full scan.
TEST(HierarchicalClustering, SameMergesAsTheFullScan) {
  // The fixed seed makes the trials repeatable. n runs from 2 to 24. Every third trial draws
  // values 1 to 3 for dense ties, and about one entry in 31 each is NaN or infinite.
  std::mt19937 random(11);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = 2 + static_cast<std::size_t>(trial % 23);
    std::uniform_int_distribution<int> value(1, trial % 3 == 0 ? 3 : 40);
    std::uniform_int_distribution<int> odd(0, 30);
    std::vector<std::vector<double>> m(n, std::vector<double>(n, 0));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const int pick = odd(random);
        m[i][j] = m[j][i] = pick == 0 ? kNaN : pick == 1 ? std::numeric_limits<double>::infinity() : value(random);
      }
    }
    for (LinkageMethod method : kMethods) {
      const HcaResult result = hierarchical_clustering(matrix_of(m), method);
      const std::vector<LinkageRow> expected = full_scan_linkage(m, method);
      ASSERT_EQ(result.linkage.size(), expected.size());
      for (std::size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << linkage_method_name(method) << " row " << r);
        EXPECT_EQ(result.linkage[r].a, expected[r].a);
        EXPECT_EQ(result.linkage[r].b, expected[r].b);
        EXPECT_TRUE(same_number(result.linkage[r].height, expected[r].height));
        EXPECT_EQ(result.linkage[r].size, expected[r].size);
      }
      // same_number also lets a NaN correlation match.
      EXPECT_TRUE(same_number(result.cophenetic_correlation, scan_cophenetic_correlation(m, expected)));
    }
  }
}

// On Euclidean distances of random untied points, the merge heights are the textbook cluster
// distances computed from the members: minimum, maximum and mean pair distance, and Ward's
// sqrt(2 na nb / (na + nb)) times the distance of the centroids.
TEST(HierarchicalClustering, HeightsAgreeWithClusterDistancesFromTheMembers) {
  // Forty normal points in four dimensions give Euclidean distances where ties are almost surely
  // absent, so each merge is unambiguous.
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0, 1);
  const std::size_t n = 40;
  std::vector<std::vector<double>> points(n, std::vector<double>(4));
  for (auto& p : points)
    for (double& v : p) v = normal(random);
  std::vector<std::vector<double>> m(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0;
      for (std::size_t l = 0; l < 4; ++l) s += (points[i][l] - points[j][l]) * (points[i][l] - points[j][l]);
      m[i][j] = std::sqrt(s);
    }
  }
  // Weighted is left out because its height depends on the merge order, not only on the members.
  for (LinkageMethod method :
       {LinkageMethod::Single, LinkageMethod::Complete, LinkageMethod::Average, LinkageMethod::Ward}) {
    const HcaResult result = hierarchical_clustering(matrix_of(m), method);
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) members[i] = {i};
    // members is indexed by node id, and appending one entry per row keeps index n + m for merge
    // m.
    for (const LinkageRow& row : result.linkage) {
      const auto& a = members[row.a];
      const auto& b = members[row.b];
      double expected = 0;
      if (method == LinkageMethod::Ward) {
        std::vector<double> ca(4, 0), cb(4, 0);
        for (std::size_t i : a)
          for (std::size_t l = 0; l < 4; ++l) ca[l] += points[i][l] / static_cast<double>(a.size());
        for (std::size_t j : b)
          for (std::size_t l = 0; l < 4; ++l) cb[l] += points[j][l] / static_cast<double>(b.size());
        double s = 0;
        for (std::size_t l = 0; l < 4; ++l) s += (ca[l] - cb[l]) * (ca[l] - cb[l]);
        const double na = static_cast<double>(a.size()), nb = static_cast<double>(b.size());
        expected = std::sqrt(2 * na * nb / (na + nb)) * std::sqrt(s);
      } else {
        double lo = std::numeric_limits<double>::max(), hi = 0, sum = 0;
        for (std::size_t i : a) {
          for (std::size_t j : b) {
            lo = std::min(lo, m[i][j]);
            hi = std::max(hi, m[i][j]);
            sum += m[i][j];
          }
        }
        expected = method == LinkageMethod::Single     ? lo
                   : method == LinkageMethod::Complete ? hi
                                                       : sum / static_cast<double>(a.size() * b.size());
      }
      // The tolerance is relative once heights exceed 1.
      EXPECT_NEAR(row.height, expected, 1e-12 * std::max(1.0, expected)) << linkage_method_name(method);
      std::vector<std::size_t> joined = a;
      joined.insert(joined.end(), b.begin(), b.end());
      members.push_back(joined);
    }
    // Members of every node are those of its left part, then its right part.
    for (std::size_t c = n; c < result.nodes.size(); ++c) {
      ASSERT_EQ(result.nodes[c].members.size(), members[c].size());
      for (std::size_t k = 0; k < members[c].size(); ++k)
        EXPECT_EQ(result.nodes[c].members[k], "s" + std::to_string(members[c][k]));
    }
    EXPECT_NEAR(result.cophenetic_correlation, scan_cophenetic_correlation(m, result.linkage), 1e-12);
    // A loose lower bound confirming the tree reflects the distances at all.
    EXPECT_GT(result.cophenetic_correlation, 0.3);
  }
}

}  // namespace
}  // namespace selvane::population
