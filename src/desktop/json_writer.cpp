#include "desktop/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace selvane::desktop {

namespace {

using nlohmann::ordered_json;

void append_dump(std::string& out, const ordered_json& json) {
  out += json.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The escape of an ASCII byte that JSON does not allow raw in a string, as nlohmann writes it; none
// for a byte written as it is.
std::string_view ascii_escape(unsigned char c, std::array<char, 6>& scratch) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  if (c >= 0x20) return {};
  constexpr char kHex[] = "0123456789abcdef";
  scratch = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  return {scratch.data(), scratch.size()};
}

}  // namespace

void JsonWriter::begin_object() {
  separate();
  text_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::end_object() {
  text_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  separate();
  text_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::end_array() {
  text_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  value(name);
  text_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::null() {
  separate();
  text_ += "null";
  need_comma_ = true;
}

void JsonWriter::value(bool flag) {
  separate();
  text_ += flag ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::value(double number) {
  separate();
  if (std::isfinite(number)) {
    // nlohmann's own shortest round-trip form, as its serializer writes doubles (at most 24 bytes).
    std::array<char, 64> buffer;
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    text_.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  } else {
    text_ += "null";
  }
  need_comma_ = true;
}

void JsonWriter::write_signed(std::int64_t number) {
  separate();
  std::array<char, 24> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  text_.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  need_comma_ = true;
}

void JsonWriter::write_unsigned(std::uint64_t number) {
  separate();
  std::array<char, 24> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  text_.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  need_comma_ = true;
}

void JsonWriter::value(std::string_view text) {
  separate();
  need_comma_ = true;
  // Text beyond ASCII (names from users' files) goes through nlohmann itself: UTF-8 passes, and
  // its replacement of invalid sequences is kept exactly. Ids, numbers and keys stay on this path.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      append_dump(text_, ordered_json(std::string(text)));
      return;
    }
  }
  text_.push_back('"');
  std::array<char, 6> scratch;
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = ascii_escape(static_cast<unsigned char>(text[i]), scratch);
    if (escape.empty()) continue;
    text_.append(text.data() + run, i - run);
    text_ += escape;
    run = i + 1;
  }
  text_.append(text.data() + run, text.size() - run);
  text_.push_back('"');
}

void JsonWriter::value(const ordered_json& json) {
  separate();
  append_dump(text_, json);
  need_comma_ = true;
}

}  // namespace selvane::desktop
