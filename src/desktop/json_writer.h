#pragma once
// JSON text written straight into one string, for answers too large to build as a JSON tree first
// (whole trees, vertex and point lists): a tree of a million vertices costs several times its text
// as nlohmann values, and the time to build, write and free them.
//
// The text is byte for byte what the dispatcher's dump of the same values in the same order gives
// (nlohmann's dump(-1, ' ', false, error_handler_t::replace)): no spaces; doubles in nlohmann's
// shortest round-trip form (1.0, -0.0, 1e+300); NaN and infinities as null; integers in decimal;
// strings escaped as nlohmann escapes them (short escapes, other control characters as \u00XX,
// UTF-8 kept, each invalid UTF-8 sequence replaced by U+FFFD).
//
// The writer does not check the shape: the caller opens and closes objects and arrays in order and
// gives every value in an object a key first.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace selvane::desktop {

class JsonWriter {
 public:
  JsonWriter() = default;
  // Reserves room for `expected_size` bytes, so that text of about that size is never copied to grow.
  explicit JsonWriter(std::size_t expected_size) { text_.reserve(expected_size); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value in the open object.
  void key(std::string_view name);

  void null();
  void value(std::nullptr_t) { null(); }
  void value(bool flag);
  void value(double number);  // null when NaN or infinite
  template <std::integral T>
  requires(!std::same_as<T, bool>) void value(T number) {
    if constexpr (std::signed_integral<T>) {
      write_signed(number);
    } else {
      write_unsigned(number);
    }
  }
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  // A value already held as JSON, written as the dispatcher writes it.
  void value(const nlohmann::ordered_json& json);
  // Null when absent.
  template <class T>
  void value(const std::optional<T>& maybe) {
    if (maybe) {
      value(*maybe);
    } else {
      null();
    }
  }

  // The key, then the value.
  template <class T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  const std::string& text() const { return text_; }
  // The text written, leaving the writer empty.
  std::string take() && { return std::move(text_); }

 private:
  void separate() {
    if (need_comma_) text_.push_back(',');
  }
  void write_signed(std::int64_t number);
  void write_unsigned(std::uint64_t number);

  std::string text_;
  bool need_comma_ = false;  // a value was completed at the current level
};

}  // namespace selvane::desktop
