/*
 * Gives each plot test its own database file, "plots.db" in the test's temp folder, opened in
 * SetUp. Rows are filled in two ways: real reconstructions through the import command, or
 * hand-made neurons, structures and quadric rows through the query layer where a case needs exact
 * values. Every helper takes the connection lock only for its own call, so helpers can run one
 * after another and beside commands. Failures either assert, in void helpers, or throw, in helpers
 * that return a value. ordered and keys let tests check the key order of a command's answer.
 */
#pragma once
// A database file per test for the plot commands: real reconstructions imported through the
// import command, and hand-made neurons, structures and quadric rows where a case needs exact values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database_test_support.h"
#include "desktop/database/database_state.h"
#include "desktop/database/neuron_queries.h"
#include "desktop/database/tree_queries.h"

namespace selvane::desktop::testing {

// The shared data folder named by the SELVANE_DATA_DIR macro.
inline const fs::path kDataDir = SELVANE_DATA_DIR;

class PlotDatabaseTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(set_database_path(db(), temp_ / "plots.db"));
  }

  // Imports reconstructions of the shared data folder ("neurom/Neuron.swc", ...).
  void import_data(const std::vector<std::string>& relative) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : relative) list.push_back((kDataDir / r).string());
    const auto result = call("import_swc_files_to_db", {{"filePaths", list}});
    // importedCount must equal the number of paths, so any file that was skipped or failed stops
    // the test and prints the reply.
    ASSERT_EQ(result["importedCount"], relative.size()) << result.dump();
  }

  void exec(const std::string& sql) {
    auto lock = get_connection(db());
    ASSERT_TRUE(lock) << lock.error();
    // execute_batch lets one string carry several statements; a failing ASSERT returns only from
    // exec, not from the test.
    auto done = lock->connection().execute_batch(sql);
    ASSERT_TRUE(done) << done.error() << " in " << sql;
  }

  // Throws instead of asserting, because gtest ASSERT macros cannot be used in a function that
  // returns a value.
  std::int64_t scalar(const std::string& sql) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    return count(lock->connection(), sql);
  }

  // metadata is JSON text, e.g. {"cell_type":"granule"}, which the curve commands read as
  // cellType.
  std::int64_t add_neuron(const std::string& name, std::optional<std::string> species = std::nullopt,
                          std::optional<std::string> metadata = std::nullopt) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    NeuronRecord n;
    n.name = name;
    n.species = std::move(species);
    n.metadata = std::move(metadata);
    auto id = insert_neuron(lock->connection(), n);
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }

  std::int64_t add_structure(std::int64_t neuron, const std::string& name, std::optional<std::string> type) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    DendriticStructureRecord s = new_structure_record(neuron, name);
    // The given type overrides whatever structure_type new_structure_record set; nullopt leaves it
    // unset.
    s.structure_type = std::move(type);
    auto id = insert_structure(lock->connection(), s);
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }

  // A structure-level row with a diagonal matrix of the eigenvalues (or none stored).
  void add_quadric(const std::string& entity_type, const std::string& entity_id,
                   std::optional<std::array<double, 3>> eigenvalues) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    QuadricMatrixRecord r;
    r.entity_type = entity_type;
    r.entity_id = entity_id;
    if (eigenvalues) {
      // The matrix is stored row-major, so eigenvalues {2,1,0} give {2,0,0, 0,1,0, 0,0,0}; without
      // eigenvalues both the matrix and the eigenvalue fields keep their record defaults.
      r.matrix = {(*eigenvalues)[0], 0, 0, 0, (*eigenvalues)[1], 0, 0, 0, (*eigenvalues)[2]};
      r.eigenvalue_1 = (*eigenvalues)[0];
      r.eigenvalue_2 = (*eigenvalues)[1];
      r.eigenvalue_3 = (*eigenvalues)[2];
    }
    auto done = upsert_quadric_matrix(lock->connection(), r);
    if (!done) throw std::runtime_error(done.error());
  }

  // The answer with its keys in the order the command wrote them.
  nlohmann::ordered_json ordered(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // Parsed as ordered_json so that the keys keep the order the command wrote them in.
    const desktop::Reply reply = call_command(*state_, name, std::move(args));
    if (!reply.ok) throw std::runtime_error(reply.body);
    return nlohmann::ordered_json::parse(reply.body);
  }

  static std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    // Top-level keys in stored order; for an array the keys are the element indices as strings.
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  }
};

}  // namespace selvane::desktop::testing
