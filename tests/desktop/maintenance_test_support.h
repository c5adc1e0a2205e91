#pragma once
// Shared by the merge, neuron-command, in-memory and recompute tests: switching the application to
// a database file, importing real reconstructions under chosen names, counting the rows stored
// under a neuron, and an event sink that records what a command sent.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/database/database_state.h"
#include "database_test_support.h"
#include "desktop/channel.h"
#include "desktop/state/blocking_wait.h"

namespace selvane::desktop::testing {

inline fs::path data_file(const std::string& relative) { return fs::path(SELVANE_DATA_DIR) / relative; }

class RecordingSink : public desktop::EventSink {
 public:
  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(event, nlohmann::json::parse(payload_json));
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;

 private:
  std::mutex mutex_;
};

// What this process has handed to write calls so far: every file SQLite writes, temporary ones too.
inline std::uint64_t bytes_handed_to_write() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  throw std::runtime_error("no wchar in /proc/self/io");
}

// The bytes of a database file with its write-ahead log.
inline double stored_bytes(const fs::path& file) {
  std::error_code ec;
  const auto wal = fs::file_size(file.string() + "-wal", ec);
  return static_cast<double>(fs::file_size(file) + (ec ? 0 : wal));
}

class MaintenanceTest : public DatabaseTest {
 protected:
  // Makes `path` the open database (created with the schema on first use).
  void use_database(const fs::path& path) {
    auto r = set_database_path(db(), path);
    ASSERT_TRUE(r) << r.error();
  }

  // Copies real reconstructions into the test folder under the given names and imports them.
  nlohmann::json import_as(const std::vector<std::pair<std::string, std::string>>& name_and_data,
                           const std::string& folder = "swc") {
    std::vector<std::string> paths;
    for (const auto& [name, relative] : name_and_data) {
      fs::path target = temp_ / folder / (name + ".swc");
      fs::create_directories(target.parent_path());
      fs::copy_file(data_file(relative), target, fs::copy_options::overwrite_existing);
      paths.push_back(target.string());
    }
    return call("import_swc_files_to_db", {{"filePaths", paths}});
  }

  // Runs `body` on the open connection; the lock is released before the next command.
  template <typename Body>
  auto with_connection(Body body) {
    auto lock = get_connection(db());
    if (!lock) throw std::runtime_error(lock.error());
    return body(lock->connection());
  }

  std::int64_t neuron_id(sql::Connection& c, const std::string& name) {
    auto st = c.prepare("SELECT id FROM neurons WHERE name = ?1");
    (void)st->bind(1, name);
    auto row = st->step();
    if (!row || !*row) throw std::runtime_error("no neuron " + name);
    return *st->get_int64(0);
  }

  // Rows stored under a neuron, table by table.
  struct NeuronRows {
    std::int64_t structures, vertices, edges, quadrics, persistent, paths;
    bool operator==(const NeuronRows&) const = default;
  };
  static NeuronRows rows_of(sql::Connection& c, std::int64_t neuron) {
    const std::string n = std::to_string(neuron);
    const std::string in_structures = "(SELECT id FROM dendritic_structures WHERE neuron_id = " + n + ")";
    return NeuronRows{
        count(c, "SELECT COUNT(*) FROM dendritic_structures WHERE neuron_id = " + n),
        count(c, "SELECT COUNT(*) FROM vertices WHERE structure_id IN " + in_structures),
        count(c, "SELECT COUNT(*) FROM edges WHERE structure_id IN " + in_structures),
        count(c, "SELECT COUNT(*) FROM quadric_matrices q, dendritic_structures s WHERE s.neuron_id = " + n +
                     " AND (q.entity_id = CAST(s.id AS TEXT) OR q.entity_id LIKE s.id || '-%')"),
        count(c, "SELECT COUNT(*) FROM persistent_quadrics WHERE structure_id IN " + in_structures),
        count(c, "SELECT COUNT(*) FROM path_persistent_quadrics WHERE structure_id IN " + in_structures),
    };
  }

  // Runs `name` on another thread while this one holds the connection lock, and presses Stop once the
  // command waits for the database: it has begun, and has not reached its work.
  nlohmann::json call_cancelled_at_start(const std::string& name, nlohmann::json args) {
    struct FirstWait final : BlockingWaitHandler {
      std::atomic<bool> seen{false};
      std::promise<void> began;
      void begin_wait() override {
        if (!seen.exchange(true)) began.set_value();
      }
      void end_wait() override {}
    } waits;
    desktop::Reply reply;
    auto lock = std::make_optional(get_connection(db()));
    if (!*lock) throw std::runtime_error(lock->error());
    std::future<void> began = waits.began.get_future();
    std::thread worker([&] {
      set_blocking_wait_handler(&waits);
      reply = invoke(name, std::move(args), nullptr);
      set_blocking_wait_handler(nullptr);
    });
    const bool waiting = began.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    state_->cancellation.request();
    lock.reset();
    worker.join();
    if (!waiting) throw std::runtime_error(name + " never waited for the database");
    if (!reply.ok) throw std::runtime_error(reply.body);
    return nlohmann::json::parse(reply.body);
  }

  desktop::Reply invoke(const std::string& name, nlohmann::json args,
                      std::shared_ptr<desktop::EventSink> events) {
    return invoke_command_sync(*state_, name, std::move(args), std::move(events));
  }
};

}  // namespace selvane::desktop::testing
