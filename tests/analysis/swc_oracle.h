/*
 * Reads well-formed SWC files line by line into raw samples and computes reference totals from
 * them without the library's tree model, so tests can check the analyses against it. read_raw_swc
 * returns the samples in file order. raw_totals indexes them by id, adds up each sample's distance
 * to its parent, sorts samples by child count, and walks breadth first from every root to find the
 * largest path distance. It expects every parent id to name a sample, which well_formed_files
 * lists files for.
 */
#pragma once
// An independent reading of well-formed SWC files for cross-checks: a plain line parser and the
// totals every morphology tool agrees on, computed straight from the samples without the tree model.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace selvane::analysis::testing {

struct RawSample {
  long id, parent;
  double x, y, z;
};

inline std::vector<RawSample> read_raw_swc(const std::string& path) {
  std::vector<RawSample> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first;
    // Blank lines and lines whose first field starts with # are skipped; any other line is taken
    // as a sample, so the parser relies on the file being well formed.
    if (!(fields >> first) || first[0] == '#') continue;
    RawSample s{};
    long type = 0;
    double radius = 0;
    // The id comes from the first field, already read; the other six fields follow in SWC order:
    // type, x, y, z, radius, parent. Type and radius are read and then dropped.
    s.id = std::stol(first);
    fields >> type >> s.x >> s.y >> s.z >> radius >> s.parent;
    out.push_back(s);
  }
  return out;
}

inline double raw_distance(const RawSample& a, const RawSample& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

struct RawTotals {
  std::size_t terminals = 0;
  std::size_t bifurcations = 0;
  double total_length = 0;
  double max_path_distance = 0;
};

// A sample with no children counts as a terminal, and one with two or more as a bifurcation, so a
// three-way split counts once. Example: root 1 with samples 2 and 3 under it, each one unit away,
// gives 2 terminals, 1 bifurcation and total length 2.
inline RawTotals raw_totals(const std::vector<RawSample>& samples) {
  std::map<long, std::size_t> at;
  std::map<long, std::size_t> n_children;
  for (std::size_t i = 0; i < samples.size(); ++i) at[samples[i].id] = i;
  RawTotals t;
  for (const RawSample& s : samples) {
    if (s.parent == -1) continue;
    ++n_children[s.parent];
    // at.at throws if the parent id names no sample; the well-formed files never hit this.
    t.total_length += raw_distance(s, samples[at.at(s.parent)]);
  }
  for (const RawSample& s : samples) {
    const auto c = n_children.find(s.id);
    if (c == n_children.end())
      ++t.terminals;
    else if (c->second > 1)
      ++t.bifurcations;
  }
  // Path distance from the roots down, breadth first.
  std::map<long, std::vector<std::size_t>> children;
  std::vector<std::size_t> queue;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].parent == -1)
      queue.push_back(i);
    else
      children[samples[i].parent].push_back(i);
  }
  std::map<long, double> path;
  for (std::size_t i : queue) path[samples[i].id] = 0;
  // The queue grows while it is walked. It is indexed by head rather than iterated, so children
  // appended during the loop are visited too. Samples on a loop of parents with no root are never
  // reached and get no path entry.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const RawSample& s = samples[queue[head]];
    for (std::size_t c : children[s.id]) {
      path[samples[c].id] = path.at(s.id) + raw_distance(samples[c], s);
      queue.push_back(c);
    }
  }
  for (const auto& [id, d] : path) t.max_path_distance = std::max(t.max_path_distance, d);
  return t;
}

// Well-formed reconstructions among the shared data (unique ids, every parent present).
inline const std::vector<std::string>& well_formed_files() {
  static const std::vector<std::string> files{"morphio/nrn_ordering.swc",
                                              "morphio/simple-windows-eol.swc",
                                              "neurom/Neuron.swc",
                                              "neurom/Neuron_disconnected_components.swc",
                                              "neurom/Neuron_zero_length_segments.swc",
                                              "neurom/Single_apical_no_soma.swc",
                                              "neurom/simple.swc",
                                              "neurom/simple_reversed.swc",
                                              "neurom/strahler.swc",
                                              "neurom/soma_three_pt_soma.swc",
                                              "tmd/C010398B-P2.CNG.swc"};
  return files;
}

inline std::string data_path(const std::string& relative) {
  return std::string(SELVANE_DATA_DIR) + "/" + relative;
}

}  // namespace selvane::analysis::testing
