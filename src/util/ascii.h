#pragma once
// ASCII case folding for keywords, extensions and level names. Only A-Z and a-z change: the words
// compared this way are ASCII, and folding other bytes (parts of UTF-8 sequences) would need the
// process locale, which must not change how a file name or a keyword is read.
#include <string>
#include <string_view>

namespace selvane::util {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Whether `text` is `lower_word` (given in lower case) in any mix of ASCII case.
constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

// Whether `text` ends in `lower_suffix` (given in lower case) in any mix of ASCII case.
constexpr bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view lower_suffix) {
  return text.size() >= lower_suffix.size() &&
         equals_ignoring_ascii_case(text.substr(text.size() - lower_suffix.size()), lower_suffix);
}

}  // namespace selvane::util
