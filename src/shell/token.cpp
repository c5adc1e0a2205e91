/*
 * Makes the per-start secret as 64 lower-case hex digits from 32 bytes of getrandom, and compares
 * a presented text with it in time that depends only on the lengths.
 */
#include "shell/token.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include <sys/random.h>

#include "util/os_error.h"

namespace selvane::shell {

std::expected<std::string, std::string> make_token() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so it is called again for the rest; an interrupted
  // call is retried, and any other failure ends with the error text.
  while (filled < bytes.size()) {
    const auto n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot read the random source: " + util::os_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0xf]);
  }
  return token;
}

bool token_equals(std::string_view expected, std::string_view given) {
  // An empty expected token matches nothing, not even an empty given text.
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

}  // namespace selvane::shell
