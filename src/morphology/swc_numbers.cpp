// The number grammar of SWC fields: decimal only, no locale, no allocation.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "morphology/swc.h"
#include "util/ascii.h"

namespace selvane::morphology {
namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kInvalidFloat = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::int32_t, std::string_view> parse_swc_int(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::unexpected(kInvalidDigit);
  // Digits are taken left to right and the first fault found is reported, so an overlong run of
  // digits reports its size even when a bad character follows it.
  std::int64_t value = 0;
  for (char c : field) {
    if (!is_digit(c)) return std::unexpected(kInvalidDigit);
    value = value * 10 + (negative ? -(c - '0') : (c - '0'));
    if (value > std::numeric_limits<std::int32_t>::max()) return std::unexpected(kTooLarge);
    if (value < std::numeric_limits<std::int32_t>::min()) return std::unexpected(kTooSmall);
  }
  return static_cast<std::int32_t>(value);
}

std::expected<double, std::string_view> parse_swc_float(std::string_view field) {
  bool negative = false;
  std::string_view body = field;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::unexpected(kInvalidFloat);

  if (!is_digit(body.front()) && body.front() != '.') {
    if (util::equals_ignoring_ascii_case(body, "inf") || util::equals_ignoring_ascii_case(body, "infinity")) {
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (util::equals_ignoring_ascii_case(body, "nan")) {
      return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    }
    return std::unexpected(kInvalidFloat);
  }

  // Check the whole grammar here: the converter below would accept a prefix and stop.
  std::size_t i = 0;
  const std::size_t n = body.size();
  std::size_t int_digits = 0, frac_digits = 0;
  std::size_t first_nonzero = std::string_view::npos;  // offset in the digit sequence
  std::uint64_t digits = 0;                            // the digits as one integer while it fits
  while (i < n && is_digit(body[i])) {
    if (first_nonzero == std::string_view::npos && body[i] != '0') first_nonzero = int_digits;
    if (int_digits < 19) digits = digits * 10 + static_cast<std::uint64_t>(body[i] - '0');
    ++int_digits;
    ++i;
  }
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && is_digit(body[i])) {
      if (first_nonzero == std::string_view::npos && body[i] != '0') first_nonzero = int_digits + frac_digits;
      if (int_digits + frac_digits < 19) digits = digits * 10 + static_cast<std::uint64_t>(body[i] - '0');
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::unexpected(kInvalidFloat);
  bool exponent_negative = false;
  std::int64_t exponent = 0;
  const bool has_exponent = i < n && (body[i] == 'e' || body[i] == 'E');
  if (has_exponent) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    if (i >= n || !is_digit(body[i])) return std::unexpected(kInvalidFloat);
    while (i < n && is_digit(body[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
  }
  if (i != n) return std::unexpected(kInvalidFloat);

  // Most coordinates are short decimals: digits below 2^53 divided by an exactly representable power
  // of ten is one correctly rounded operation on exact values, so it gives the converter's own answer.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!has_exponent && int_digits + frac_digits <= 19 && digits <= (std::uint64_t{1} << 53) && frac_digits <= 22) {
    const double fast = static_cast<double>(digits) / kPowersOfTen[frac_digits];
    return negative ? -fast : fast;
  }

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of double: decide between overflow and underflow by the decimal exponent of
    // the first significant digit.
    const std::int64_t e = exponent_negative ? -exponent : exponent;
    const std::int64_t magnitude =
        e + static_cast<std::int64_t>(int_digits) -
        static_cast<std::int64_t>(first_nonzero == std::string_view::npos ? 0 : first_nonzero);
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || end != body.data() + n) {
    return std::unexpected(kInvalidFloat);
  }
  return negative ? -value : value;
}

}  // namespace selvane::morphology
