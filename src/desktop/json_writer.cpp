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

// What a byte of a string needs: nothing (written as it is), an escape, or nlohmann (beyond ASCII).
enum class ByteKind : unsigned char { Plain, Escape, Beyond };

constexpr std::array<ByteKind, 256> make_byte_kinds() {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    kinds[c] = c >= 0x80                           ? ByteKind::Beyond
               : c < 0x20 || c == '"' || c == '\\' ? ByteKind::Escape
                                                   : ByteKind::Plain;
  }
  return kinds;
}
constexpr auto kByteKinds = make_byte_kinds();

ByteKind kind_of(char c) { return kByteKinds[static_cast<unsigned char>(c)]; }

// The escape of an ASCII byte that JSON does not allow raw in a string, as nlohmann writes it.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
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
  std::size_t first = 0;  // the first byte that is not plain
  while (first < text.size() && kind_of(text[first]) == ByteKind::Plain) ++first;
  if (first == text.size()) {
    text_.push_back('"');
    text_.append(text);
    text_.push_back('"');
    return;
  }
  // Text beyond ASCII (names from users' files) goes through nlohmann itself: UTF-8 passes, and
  // its replacement of invalid sequences is kept exactly. Ids, numbers and keys never get here.
  for (std::size_t i = first; i < text.size(); ++i) {
    if (kind_of(text[i]) == ByteKind::Beyond) {
      append_dump(text_, ordered_json(std::string(text)));
      return;
    }
  }
  text_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = first; i < text.size(); ++i) {
    if (kind_of(text[i]) != ByteKind::Escape) continue;
    text_.append(text.data() + run, i - run);
    append_escape(text_, static_cast<unsigned char>(text[i]));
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
