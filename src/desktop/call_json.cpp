#include "desktop/call_json.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace selvane::desktop {

using nlohmann::json;

const std::string& repeated_key_mark() {
  static const std::string mark("\0repeated key", 13);
  return mark;
}

namespace {

// A text quoted in a refusal, cut to `max` bytes (on a character boundary) and "...": what a caller
// sent may be megabytes long, and the refusal stays small.
std::string cut_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// The reader's words without its "[json.exception.parse_error.101] " tag; the text it quotes
// ("last read: '...'") may be a whole string.
std::string fault_words(const char* what) {
  std::string_view words(what);
  if (words.starts_with("[json.exception.")) {
    if (const auto end = words.find("] "); end != std::string_view::npos) words.remove_prefix(end + 2);
  }
  return cut_text(words, 300);
}

}  // namespace

CallJson read_call_json(std::string_view text, int max_depth) {
  CallJson out;
  struct Open {
    std::set<std::string, std::less<>> keys;
    std::optional<std::string> repeated;
  };
  std::vector<Open> open;
  bool& too_deep = out.too_deep;
  try {
    out.value = json::parse(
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
                if (!object.keys.insert(key).second && !object.repeated) object.repeated = cut_text(key, 256);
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
        true);
  } catch (const json::exception& e) {
    // A syntax error, and also a number beyond the double range ("1e309"), which the reader refuses
    // rather than read as infinity.
    out.value = json(json::value_t::discarded);
    out.fault = fault_words(e.what());
  }
  return out;
}

json parse_call_json(std::string_view text, int max_depth, bool& too_deep) {
  CallJson read = read_call_json(text, max_depth);
  too_deep = read.too_deep;
  return std::move(read.value);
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


namespace {

// Scanning the text of a message that may not be JSON, to find what its "id" member holds. Texts are
// skipped with their escapes, brackets by depth; nothing else is checked here: the id found is
// answered only when it reads as JSON by itself.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// From an opening quote to just after its closing quote; npos when the text ends first.
std::size_t skip_text(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// One value from `at`: a text, a bracketed value (its depth into `depth`), or a scalar up to the next
// delimiter. npos when the text ends inside a text or a bracket.
std::size_t skip_value(std::string_view text, std::size_t at, int& depth) {
  depth = 0;
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return skip_text(text, at);
  if (text[at] == '[' || text[at] == '{') {
    int level = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = skip_text(text, at);
        if (at == std::string_view::npos) return at;
        continue;
      }
      if (c == '[' || c == '{') depth = std::max(depth, ++level);
      if ((c == ']' || c == '}') && --level == 0) return at + 1;
      ++at;
    }
    return std::string_view::npos;
  }
  while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

// The text of the top-level "id" member's value as sent: the first one, when it reads as JSON nested
// no deeper than `max_depth`.
std::optional<std::string> raw_id(std::string_view text, int max_depth) {
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  for (;;) {
    at = skip_space(text, at);
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key_end = skip_text(text, at);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view key = text.substr(at, key_end - at);
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_space(text, at + 1);
    int depth = 0;
    const std::size_t value_end = skip_value(text, at, depth);
    // The key may be written with escapes ("\u0069d").
    const json name = json::parse(key, nullptr, false);
    if (name.is_string() && name.get_ref<const std::string&>() == "id") {
      if (value_end == std::string_view::npos || depth > max_depth) return std::nullopt;
      const std::string_view value = text.substr(at, value_end - at);
      if (!json::accept(value)) return std::nullopt;
      return std::string(value);
    }
    if (value_end == std::string_view::npos) return std::nullopt;
    at = skip_space(text, value_end);
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

CallMessage read_call_message(std::string_view text, int max_depth) {
  CallMessage call;
  CallJson read = read_call_json(text, max_depth);
  if (read.value.is_discarded()) {
    call.id = raw_id(text, max_depth);
    call.fault = "Malformed call: " + read.fault;
    return call;
  }
  if (read.value.is_object()) call.id = raw_id(text, max_depth);
  if (read.too_deep) {
    call.fault = fmt::format("Malformed call: nested more than {} levels deep", max_depth);
    return call;
  }
  if (!call.id) return call;  // no call: nothing waits for an answer
  json& message = read.value;
  // The message itself has each member once: which id, command or arguments would be meant cannot
  // be known. (Repeats inside the arguments are the command's to refuse.)
  if (auto it = message.find(repeated_key_mark()); it != message.end() && it->is_string()) {
    call.fault = fmt::format("Malformed call: duplicate field `{}`", it->get<std::string>());
    return call;
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    call.fault = "Malformed call: \"cmd\" must be a command name";
    return call;
  }
  call.name = cmd->get<std::string>();
  call.args = json::object();
  if (const auto a = message.find("args"); a != message.end() && !a->is_null()) call.args = std::move(*a);
  return call;
}

}  // namespace selvane::desktop
