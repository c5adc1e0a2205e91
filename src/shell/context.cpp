/*
 * Builds the shell's constant Context: the identity strings, a version checked by parse_semver,
 * the one "main" window, the embedded assets, and a 16 x 16 RGBA icon computed at compile time
 * from a character grid. parse_semver first splits off the build part at '+' and the pre-release
 * part at '-', then requires three dot-separated numbers.
 */
#include "shell/context.h"

#include <charconv>
#include <stdexcept>

namespace selvane::shell {

namespace {

// The window icon, 16 x 16: a neuron (soma, dendrites, axon) on a dark tile.
constexpr const char* kIconArt[16] = {
    ".TTTTTTTTTTTTTT.", "TTTTTTTTTTTTTTTT", "TTWTTTTTTTTTWTTT", "TTTWTTTWTTTWTTTT",
    "TTTTWTTWTTWTTTTT", "TTTTTWTWTWTTTTTT", "TTTTTTOOOTTTTTTT", "TTTTTOOOOOTTTTTT",
    "TTTTTOOOOOTTTTTT", "TTTTTTOOOTTTTTTT", "TTTTTTTWTTTTTTTT", "TTTTTTTWTTTTTTTT",
    "TTTTTTWTWTTTTTTT", "TTTTTWTTTWTTTTTT", "TTTTWTTTTTWTTTTT", ".TTTTTTTTTTTTTT.",
};

// Each pixel takes 4 bytes starting at (y * 16 + x) * 4; pixel x = 2, y = 1 starts at byte 72.
// Characters with no case, such as the '.' corners, stay fully transparent.
constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon() {
  std::array<std::uint8_t, 16 * 16 * 4> rgba{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::array<std::uint8_t, 4> px{0, 0, 0, 0};
      switch (kIconArt[y][x]) {
        case 'T':
          px = {20, 70, 90, 255};
          break;
        case 'W':
          px = {230, 240, 235, 255};
          break;
        case 'O':
          px = {255, 170, 60, 255};
          break;
        default:
          break;
      }
      for (int c = 0; c < 4; ++c)
        rgba[static_cast<std::size_t>((y * 16 + x) * 4 + c)] = px[static_cast<std::size_t>(c)];
    }
  }
  return rgba;
}

// Because kIcon lives in static storage, the span that build_context stores in default_icon stays
// valid for as long as any Context exists.
constexpr auto kIcon = make_icon();
static_assert(kIcon.size() == 1024);

// Leading zeros are refused, so "0" passes but "01" fails. from_chars has to consume the whole
// text, which fails "1x"; a value too large for 64 bits also fails.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is split off first, so a '-' inside it ("1.2.3+b-7") is not taken as the start
  // of a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

Context build_context() {
  Context context;
  context.product_name = "Selvane Desktop";
  context.main_binary_name = "selvane";
  context.version = "0.2.0";
  const auto semver = parse_semver(context.version);
  // The version is a literal, so this can only throw at start-up.
  if (!semver) throw std::runtime_error("invalid version text " + context.version);
  context.semver = *semver;
  context.identifier = "org.selvane.desktop";

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Selvane - Dendritic Analysis Platform";
  main.width = 1400;
  main.height = 900;
  main.center = true;
  main.devtools = true;
  context.windows.push_back(std::move(main));

  context.assets = embedded_assets();
  context.default_icon = Icon{16, 16, kIcon};
  return context;
}

}  // namespace selvane::shell
