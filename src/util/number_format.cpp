#include "util/number_format.h"

#include <charconv>
#include <cmath>

namespace selvane::util {
namespace {

// Large enough for the fixed form of the largest double (309 digits) plus sign, point and the
// decimals a caller may ask for.
constexpr std::size_t kBufferSize = 1100;

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string format_number(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char buffer[kBufferSize];
  // Fixed notation without a precision is the shortest text that reads back to the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";  // unreachable: the buffer holds every double
  return std::string(buffer, end);
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (decimals < 0) decimals = 0;
  if (decimals > 700) decimals = 700;
  char buffer[kBufferSize];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "NaN";
  return std::string(buffer, end);
}

}  // namespace selvane::util
