#pragma once
// Operating-system error texts: "<system message> (os error N)".
#include <string>
#include <system_error>

namespace selvane::util {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);

}  // namespace selvane::util
