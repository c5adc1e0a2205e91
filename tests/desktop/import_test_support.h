#pragma once
// Shared by the workspace, batch, pattern and import tests: SWC fixtures, an event sink that records
// what a command sent (and can act on an event, as the page's Stop button would), and the UUID form.
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/channel.h"
#include "test_support.h"

namespace selvane::desktop::testing {

// Three samples: a soma point and a two-point basal branch.
inline const char* kSmallSwc =
    "# small\n"
    "1 1 0 0 0 1 -1\n"
    "2 3 1 0 0 0.5 1\n"
    "3 3 2 1 0 0.5 2\n";

// Soma, axon, basal and apical samples: every compartment present.
inline const char* kFourCompartmentSwc =
    "1 1 0 0 0 2 -1\n"
    "2 2 0 -1 0 0.5 1\n"
    "3 2 0 -2 0.5 0.5 2\n"
    "4 3 1 0 0 0.5 1\n"
    "5 3 2 0.5 0 0.5 4\n"
    "6 3 2 -0.5 0.3 0.5 5\n"
    "7 4 0 1 0 0.5 1\n"
    "8 4 0.2 2 0 0.5 7\n"
    "9 4 0.1 3 0.4 0.5 8\n";

// A data line with six fields.
inline const char* kMalformedSwc = "1 1 0 0 0 1 -1\n2 3 1 0 0 1\n";

inline bool is_uuid_v4(const std::string& text) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

// Records every event; `on_event` runs on the emitting thread before the event is recorded.
class ActingSink : public desktop::EventSink {
 public:
  std::function<void(const std::string& name, const nlohmann::ordered_json& payload)> on_event;

  // Payloads keep their key order.
  void emit(const std::string& event, const std::string& payload_json) override {
    nlohmann::ordered_json payload = nlohmann::ordered_json::parse(payload_json);
    if (on_event) on_event(event, payload);
    std::lock_guard lock(mutex_);
    events_.push_back({event, std::move(payload)});
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace selvane::desktop::testing
