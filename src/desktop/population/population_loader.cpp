#include "desktop/population/population_loader.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "desktop/analysis/resolution.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/records.h"
#include "desktop/database/tree_queries.h"
#include "morphology/tree.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

// The short names the labels use; any other type text stands for itself.
std::string display_name(const std::string& type) {
  if (type == "soma") return "Soma";
  if (type == "axon") return "Axon";
  if (type == "basal_dendrite") return "Basal";
  if (type == "apical_dendrite") return "Apical";
  return type;
}

// The stored structures (by id) that make up one row, and the row's label. Merged rows combine
// several structures, structure after structure; the other modes have one.
struct RowPlan {
  std::vector<std::int64_t> structures;
  std::string label;
};

// Reads a structure's rows. Each thread of the task pool reads through a read-only connection of its
// own to the database file; an in-memory database (or a held connection inside a transaction, whose
// uncommitted rows other connections cannot see) is read through the held connection, one thread at
// a time.
class RowReader {
 public:
  explicit RowReader(sql::Connection& held) : held_(held) {
    if (held.is_autocommit()) file_ = held.file_name();
  }

  // Runs `read` with this thread's connection, or with the held one, one thread at a time.
  template <typename Read>
  auto run(Read&& read) {
    if (sql::Connection* own = own_connection()) return read(*own);
    std::lock_guard lock(held_mutex_);
    return read(held_);
  }

 private:
  // This thread's own connection; none for an in-memory database, when the file cannot be opened
  // for reading, or when its path names another file by now (then the held connection serves, as it
  // always can: rows and the plan made from them come from one file).
  sql::Connection* own_connection() {
    if (file_.empty()) return nullptr;
    std::optional<sql::Connection>& own = own_.local();
    if (!own) {
      auto opened = sql::Connection::open_read_only(file_);
      if (!opened || !opened->same_file_as(held_)) return nullptr;
      own.emplace(std::move(*opened));
    }
    return &*own;
  }

  sql::Connection& held_;
  std::string file_;
  std::mutex held_mutex_;
  tbb::enumerable_thread_specific<std::optional<sql::Connection>> own_;
};

// Builds the row's tree from its stored structures, as their file gives it, and measures it around its
// first root.
std::expected<analysis::MorphologyFeatures, std::string> measure(RowReader& reader, const RowPlan& plan) {
  auto tree = reader.run([&](sql::Connection& connection) { return stored_tree(connection, plan.structures); });
  if (!tree) return std::unexpected(tree.error());
  auto features = analysis::extract_feature_vector(*tree, analysis_centre(*tree));
  if (!features) return std::unexpected(features.error().display());
  return *features;
}

// Which rows one neuron gives, with its warnings. Errors: "Failed to get structures for neuron {}: {}".
std::expected<std::vector<RowPlan>, std::string> plan_rows(sql::Connection& connection, std::int64_t neuron_id,
                                                           const std::string& neuron_name, const std::string& mode,
                                                           const std::vector<std::string>& types,
                                                           std::vector<std::string>& warnings) {
  auto structures = list_structures(connection, neuron_id);
  if (!structures) {
    return std::unexpected(fmt::format("Failed to get structures for neuron {}: {}", neuron_id, structures.error()));
  }
  std::vector<RowPlan> plans;

  if (mode == "merged") {
    // In the order of the types, as the compartments of a file merge in the order they are named.
    std::vector<const DendriticStructureRecord*> matching;
    for (const std::string& type : types) {
      for (const DendriticStructureRecord& s : *structures) {
        if (s.structure_type == type) matching.push_back(&s);
      }
    }
    if (matching.empty()) {
      warnings.push_back(fmt::format("{}: no matching structures found", neuron_name));
      return plans;
    }
    RowPlan plan;
    std::vector<std::string> names;
    for (const DendriticStructureRecord* s : matching) {
      if (!s->id) {
        warnings.push_back(fmt::format("{}: {} structure has no id", neuron_name, *s->structure_type));
        continue;
      }
      plan.structures.push_back(*s->id);
      names.push_back(display_name(*s->structure_type));
    }
    std::sort(names.begin(), names.end());  // byte order
    names.erase(std::unique(names.begin(), names.end()), names.end());
    plan.label = fmt::format("{} ({})", neuron_name, fmt::join(names, "+"));
    plans.push_back(std::move(plan));
    return plans;
  }

  if (mode == "per_compartment") {
    for (const std::string& type : types) {
      auto found = std::find_if(structures->begin(), structures->end(),
                                [&](const DendriticStructureRecord& s) { return s.structure_type == type; });
      if (found == structures->end()) {
        warnings.push_back(fmt::format("{}: no {} structure found", neuron_name, type));
        continue;
      }
      if (!found->id) {
        warnings.push_back(fmt::format("{}: {} structure has no id", neuron_name, type));
        continue;
      }
      plans.push_back({{*found->id}, fmt::format("{} ({})", neuron_name, display_name(type))});
    }
    return plans;
  }

  // Whole mode: the neuron's first structure (oldest, then lowest id), whatever its type.
  if (structures->empty()) {
    warnings.push_back(fmt::format("{}: no structures found", neuron_name));
    return plans;
  }
  const DendriticStructureRecord& first = structures->front();
  if (!first.id) {
    warnings.push_back(fmt::format("{}: first structure has no id", neuron_name));
    return plans;
  }
  plans.push_back({{*first.id}, neuron_name});
  return plans;
}

// What one neuron gave: its rows and the warnings it added, in order.
struct NeuronLoad {
  std::vector<FeatureRow> rows;
  std::vector<std::string> warnings;
};

// What the last population loads measured, so that the commands of one analysis (the same neurons
// in the same mode) measure each neuron once. Entries hold only while the database is exactly as it
// was when they were measured: the stamp names the connection (a new database or a replaced one is
// a new connection), the rows changed through it and the commits of other connections; any
// difference empties the cache. Only whole successful neuron loads are kept, never errors.
class MeasuredNeurons {
 public:
  struct Stamp {
    std::uint64_t connection = 0;
    std::int64_t changes = 0;
    std::int64_t version = 0;
    bool operator==(const Stamp&) const = default;
  };

  // None while a transaction is open: what it wrote may still be rolled back, leaving the count of
  // changed rows as it is.
  static std::optional<Stamp> stamp_of(sql::Connection& connection) {
    if (!connection.is_autocommit()) return std::nullopt;
    auto version = connection.data_version();
    if (!version) return std::nullopt;
    return Stamp{connection.serial(), connection.total_changes(), *version};
  }

  // The loads kept for `ids` under this stamp and mode (none where nothing is kept).
  std::vector<std::optional<NeuronLoad>> find(const Stamp& stamp, const std::string& mode,
                                              const std::vector<std::string>& types,
                                              const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(mutex_);
    std::vector<std::optional<NeuronLoad>> found(ids.size());
    if (!(stamp_ == stamp) || mode_ != mode || types_ != types) return found;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (auto hit = loads_.find(ids[i]); hit != loads_.end()) found[i] = hit->second;
    }
    return found;
  }

  void keep(const Stamp& stamp, const std::string& mode, const std::vector<std::string>& types,
            std::vector<std::pair<std::int64_t, NeuronLoad>> loads) {
    std::lock_guard lock(mutex_);
    if (!(stamp_ == stamp) || mode_ != mode || types_ != types) {
      loads_.clear();
      rows_ = 0;
      stamp_ = stamp;
      mode_ = mode;
      types_ = types;
    }
    for (auto& [id, load] : loads) {
      if (rows_ + load.rows.size() > kMaxRows) {
        loads_.clear();
        rows_ = 0;
      }
      rows_ += load.rows.size();
      if (auto [at, added] = loads_.try_emplace(id, std::move(load)); !added) rows_ -= at->second.rows.size();
    }
  }

 private:
  // About 30 MB of features: ten thousand neurons of a few compartments each.
  static constexpr std::size_t kMaxRows = 100000;
  std::mutex mutex_;
  Stamp stamp_;
  std::string mode_;
  std::vector<std::string> types_;
  std::unordered_map<std::int64_t, NeuronLoad> loads_;
  std::size_t rows_ = 0;
};

MeasuredNeurons& measured_neurons() {
  static MeasuredNeurons cache;
  return cache;
}

// The loader's mode: "merged", "per_compartment", and "whole" for every other text. The types
// matter only outside the whole mode.
std::pair<std::string, std::vector<std::string>> cache_key(const std::string& mode,
                                                           const std::vector<std::string>& types) {
  if (mode == "merged" || mode == "per_compartment") return {mode, types};
  return {"whole", {}};
}

}  // namespace

std::expected<void, std::string> check_compartment_selection(const std::optional<std::string>& mode,
                                                             const std::optional<std::vector<std::string>>& types) {
  if (mode.value_or("whole") == "whole") return {};
  if (types && !types->empty()) return {};
  return std::unexpected("No compartment types selected");
}

std::expected<void, std::string> load_population(sql::Connection& connection,
                                                 const std::vector<std::int64_t>& neuron_ids,
                                                 const std::optional<std::string>& mode,
                                                 const std::optional<std::vector<std::string>>& types,
                                                 PopulationRows& rows, std::vector<std::string>& warnings) {
  const std::string mode_text = mode.value_or("whole");
  const std::vector<std::string> type_list = types.value_or(std::vector<std::string>{});
  const auto [key_mode, key_types] = cache_key(mode_text, type_list);
  MeasuredNeurons& cache = measured_neurons();
  const auto stamp = MeasuredNeurons::stamp_of(connection);
  std::vector<std::optional<NeuronLoad>> loads(neuron_ids.size());
  if (stamp) loads = cache.find(*stamp, key_mode, key_types, neuron_ids);
  std::vector<bool> fresh(neuron_ids.size());
  for (std::size_t i = 0; i < loads.size(); ++i) fresh[i] = !loads[i];

  // The neurons in order: each one measured before is taken as it was; the others are looked up and
  // their rows planned, up to the first neuron that fails. The failure is reported only when no
  // earlier neuron fails in measuring, as a loop measuring one neuron after another would.
  std::vector<RowPlan> plans;
  std::vector<std::size_t> plan_neuron;  // the neuron (index into neuron_ids) of each plan
  std::optional<std::string> planning_error;
  std::size_t planned = 0;
  for (; planned < neuron_ids.size(); ++planned) {
    if (loads[planned]) continue;
    const std::int64_t id = neuron_ids[planned];
    auto neuron = get_neuron(connection, id);
    if (!neuron) {
      planning_error = fmt::format("Failed to get neuron {}: {}", id, neuron.error());
      break;
    }
    if (!*neuron) {
      planning_error = fmt::format("Neuron {} not found", id);
      break;
    }
    NeuronLoad& load = loads[planned].emplace();
    auto planned_rows = plan_rows(connection, id, (*neuron)->name, mode_text, type_list, load.warnings);
    if (!planned_rows) {
      planning_error = planned_rows.error();
      break;
    }
    for (RowPlan& plan : *planned_rows) {
      plans.push_back(std::move(plan));
      plan_neuron.push_back(planned);
    }
  }

  // Measuring on the task pool; a plan after one that failed is not started.
  std::vector<std::optional<analysis::MorphologyFeatures>> measured(plans.size());
  std::vector<std::string> errors(plans.size());
  std::atomic<std::size_t> first_failure{plans.size()};
  {
    RowReader reader(connection);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, plans.size(), 1), [&](const auto& range) {
      for (std::size_t k = range.begin(); k != range.end(); ++k) {
        if (k > first_failure.load(std::memory_order_relaxed)) return;
        auto features = measure(reader, plans[k]);
        if (features) {
          measured[k] = *features;
          continue;
        }
        errors[k] = std::move(features.error());
        std::size_t seen = first_failure.load();
        while (k < seen && !first_failure.compare_exchange_weak(seen, k)) {
        }
      }
    });
  }
  if (first_failure < plans.size()) return std::unexpected(errors[first_failure]);
  if (planning_error) return std::unexpected(*planning_error);

  for (std::size_t k = 0; k < plans.size(); ++k) {
    loads[plan_neuron[k]]->rows.push_back({*measured[k], std::move(plans[k].label)});
  }
  for (std::size_t i = 0; i < neuron_ids.size(); ++i) {
    const NeuronLoad& load = *loads[i];
    for (const FeatureRow& row : load.rows) {
      rows.features.push_back(row.features);
      rows.labels.push_back(row.label);
      rows.neuron_ids.push_back(neuron_ids[i]);
    }
    warnings.insert(warnings.end(), load.warnings.begin(), load.warnings.end());
  }
  // Kept only when nothing committed while the neurons were read.
  if (stamp && stamp == MeasuredNeurons::stamp_of(connection)) {
    std::vector<std::pair<std::int64_t, NeuronLoad>> measured_now;
    for (std::size_t i = 0; i < neuron_ids.size(); ++i) {
      if (fresh[i]) measured_now.emplace_back(neuron_ids[i], std::move(*loads[i]));
    }
    cache.keep(*stamp, key_mode, key_types, std::move(measured_now));
  }
  return {};
}

}  // namespace selvane::desktop
