#include "desktop/call_json.h"

#include <set>
#include <vector>

namespace selvane::desktop {

using nlohmann::json;

const std::string& repeated_key_mark() {
  static const std::string mark("\0repeated key", 13);
  return mark;
}

json parse_call_json(std::string_view text, int max_depth, bool& too_deep) {
  too_deep = false;
  struct Open {
    std::set<std::string, std::less<>> keys;
    std::optional<std::string> repeated;
  };
  std::vector<Open> open;
  return json::parse(
      text,
      [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > max_depth) {
          too_deep = true;
          return false;
        }
        // The call is refused whole; its outer parts are kept (the message's id answers the refusal).
        if (too_deep) return true;
        switch (event) {
          case json::parse_event_t::object_start:
            open.emplace_back();
            break;
          case json::parse_event_t::key:
            if (!open.empty()) {
              Open& object = open.back();
              const std::string& key = parsed.get_ref<const std::string&>();
              if (!object.keys.insert(key).second && !object.repeated) object.repeated = key;
            }
            break;
          case json::parse_event_t::object_end:
            if (!open.empty()) {
              if (open.back().repeated) parsed[repeated_key_mark()] = *open.back().repeated;
              open.pop_back();
            }
            break;
          default:
            break;
        }
        return true;
      },
      false);
}

std::optional<std::string> repeated_key(const json& value) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* at = pending.back();
    pending.pop_back();
    if (!at->is_structured()) continue;
    if (at->is_object()) {
      if (auto found = at->find(repeated_key_mark()); found != at->end() && found->is_string()) {
        return found->get<std::string>();
      }
    }
    for (const json& item : *at) pending.push_back(&item);
  }
  return std::nullopt;
}

}  // namespace selvane::desktop
