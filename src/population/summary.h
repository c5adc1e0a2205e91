#pragma once
// Per-feature mean and population standard deviation of a population, and the comparison of two
// populations: distance of their mean vectors, per-feature effect sizes and the ten features that
// separate them most. All 31 raw entries, no selection, no normalisation.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "analysis/features.h"

namespace selvane::population {

struct PopulationSummary {
  std::string name;
  std::size_t n_samples = 0;
  std::vector<double> mean_features;  // 31, in feature_names order
  std::vector<double> std_features;   // 31, divided by n
  std::vector<std::string> feature_names;
};

struct PopulationComparison {
  PopulationSummary population1;
  PopulationSummary population2;
  double centroid_distance = 0;
  std::vector<double> effect_sizes;  // (mean1 - mean2) / pooled deviation; 0 when pooled < 1e-10
  std::vector<std::string> feature_names;
  std::vector<std::pair<std::string, double>> top_discriminating_features;  // at most 10, |effect|
};

// Each term is divided by n before it is added. `features` must not be empty.
PopulationSummary population_summary(const std::vector<analysis::MorphologyFeatures>& features,
                                     const std::string& name);

// The top list is sorted by absolute effect size, largest first, by a stable sort in IEEE total
// order: NaN ranks first and equal values keep their vector order. Both lists must not be empty.
PopulationComparison compare_populations(const std::vector<analysis::MorphologyFeatures>& features1,
                                         const std::string& name1,
                                         const std::vector<analysis::MorphologyFeatures>& features2,
                                         const std::string& name2);

}  // namespace selvane::population
