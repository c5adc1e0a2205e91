// A merge of the compartments of a stored neuron against the same merge of its file: a soma chain of
// N samples with one axon sample hanging from each (2N samples), merged:basal,soma through
// extract_morphology_features. The stored neuron is resolved by placing every compartment's rows among
// the file's samples; the axon compartment then holds N vertices it hangs from.
//
// Lines: the file; the import of a file list (sample ids in the vertex ids); the Data Loader (random
// vertex ids, placed by the samples' types stored with the whole tree); and the Data Loader's rows
// with their types cleared, as earlier builds stored them (types read from the file, and placed by
// positions once the file is gone).
// Run: bench_stored_merge [N, default 16000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"
#include "desktop/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace selvane::desktop;
using nlohmann::json;

json call(selvane::bench::BenchApp& app, const char* command, const json& args) {
  auto reply = invoke_command_sync(*app.state, command, args, nullptr);
  if (!reply.ok) throw std::runtime_error(std::string(command) + ": " + reply.body.substr(0, 300));
  return json::parse(reply.body);
}

double seconds_of(selvane::bench::BenchApp& app, const std::string& path, const char* compartment) {
  const auto start = std::chrono::steady_clock::now();
  call(app, "extract_morphology_features", {{"swcPath", path}, {"compartment", compartment}});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::int64_t stored_id(selvane::bench::BenchApp& app, const std::string& name) {
  const json listed = call(app, "list_neurons_db", json::object());
  for (const json& n : listed["neurons"]) {
    if (n["name"] == name) return n["id"].get<std::int64_t>();
  }
  throw std::runtime_error("not stored: " + name);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int n = argc > 1 ? std::atoi(argv[1]) : 16000;
  selvane::bench::TempFolder folder("stored-merge");
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  selvane::bench::BenchApp app(folder.path());

  const fs::path cells = folder.path() / "cells";
  fs::create_directories(cells);
  const fs::path file = cells / "soma_chain.swc";
  {
    std::ofstream out(file);
    for (int i = 1; i <= n; ++i) out << fmt::format("{} 1 {} 0 0 1 {}\n", i, i, i == 1 ? -1 : i - 1);
    for (int i = 1; i <= n; ++i) out << fmt::format("{} 2 {} 1 0 0.5 {}\n", n + i, i, i);
  }

  (void)set_database_path(app.state->database, folder.path() / "keyed.db");
  call(app, "import_swc_files_to_db", {{"filePaths", {file.string()}}});
  const std::string keyed = fmt::format("db:{}", stored_id(app, "soma_chain"));

  (void)set_database_path(app.state->database, folder.path() / "loader.db");
  const json loaded = call(app, "load_directory", {{"directoryPath", cells.string()}});
  call(app, "import_files", {{"request", {{"fileIds", {loaded["files"][0]["id"]}}}}});
  const std::string loader = fmt::format("db:{}", stored_id(app, "soma_chain"));

  fmt::print("soma chain of {} samples with an axon sample on each ({} samples)\n", n, 2 * n);
  for (const char* compartment : {"merged:basal,soma"}) {
    (void)set_database_path(app.state->database, folder.path() / "keyed.db");
    const double from_file = seconds_of(app, file.string(), compartment);
    const double from_keyed = seconds_of(app, keyed, compartment);
    (void)set_database_path(app.state->database, folder.path() / "loader.db");
    const double from_loader = seconds_of(app, loader, compartment);
    fmt::print(
        "{:<20} file {:8.3f} s | file list import {:8.3f} s ({:5.2f}x) | Data Loader {:8.3f} s ({:5.2f}x)\n",
        compartment, from_file, from_keyed, from_keyed / from_file, from_loader, from_loader / from_file);
  }

  // One compartment alone: its node quadrics are taken about the neuron's centre, which the soma gives.
  {
    std::mt19937 random(2026);
    const fs::path cell = cells / "generated_cell.swc";
    selvane::bench::write_neuron_swc(cell, 5000, random);
    (void)set_database_path(app.state->database, folder.path() / "keyed.db");
    call(app, "import_swc_files_to_db", {{"filePaths", {cell.string()}}});
    const std::string stored = fmt::format("db:{}", stored_id(app, "generated_cell"));
    // The generated cell's first branch decides which compartments it has.
    const char* compartment = "axon";
    for (const char* name : {"axon", "basal", "apical"}) {
      if (invoke_command_sync(*app.state, "extract_morphology_features",
                              {{"swcPath", cell.string()}, {"compartment", name}}, nullptr)
              .ok) {
        compartment = name;
        break;
      }
    }
    const auto repeated = [&](const std::string& path) {
      double total = 0;
      for (int k = 0; k < 20; ++k) total += seconds_of(app, path, compartment);
      return total / 20;
    };
    const double from_file = repeated(cell.string()), from_db = repeated(stored);
    fmt::print("{:<20} file {:8.4f} s | file list import {:8.4f} s ({:5.2f}x)   (a cell of 5,000 samples)\n",
               compartment, from_file, from_db, from_db / from_file);
    (void)set_database_path(app.state->database, folder.path() / "loader.db");
  }

  // The same rows without their samples' types, as earlier builds stored them: the types are read
  // from the neuron's file while it is there; without it the rows are placed by their positions.
  {
    auto lock = get_open_connection(app.state->database);
    if (!lock || !lock->connection().execute_batch("UPDATE vertices SET swc_type = NULL")) {
      throw std::runtime_error("clearing the types failed");
    }
  }
  const double with_file = seconds_of(app, loader, "merged:basal,soma");
  fs::remove(file);
  const double without_file = seconds_of(app, loader, "merged:basal,soma");
  fmt::print(
      "{:<20} Data Loader rows without types (earlier builds): file there {:8.3f} s | file gone {:8.3f} s\n",
      "merged:basal,soma", with_file, without_file);
  return 0;
}
