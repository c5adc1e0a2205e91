#pragma once
// Numbers as they appear in message texts: the shortest decimal that reads back to the same double,
// never in exponent form (2e-10 is written 0.0000000002), whole values without a decimal point,
// NaN as "NaN" and infinities as "inf" / "-inf".
#include <string>

namespace selvane::util {

std::string format_number(double value);

// Fixed notation with exactly `decimals` digits after the point (NaN and inf as above).
std::string format_fixed(double value, int decimals);

}  // namespace selvane::util
