#pragma once
// The per-start secret that a page must present to open the command socket. Without it any web page
// or local process could drive the commands through the loopback server.
#include <expected>
#include <string>
#include <string_view>

namespace selvane::shell {

// 32 bytes from the operating system's random source, as 64 lower-case hex digits.
std::expected<std::string, std::string> make_token();

// Compares in time independent of where the texts differ.
bool token_equals(std::string_view expected, std::string_view given);

}  // namespace selvane::shell
