#pragma once
// The application context: the constant record the shell needs before it can build the application
// (identity, the one window, the page assets, the window icon). Built once at start-up on a thread of
// its own and read-only afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset.h"

namespace selvane::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

struct WindowConfig {
  std::string label;
  std::string url;  // an asset path of the application's own pages
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool devtools = false;
  bool drag_drop = true;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct Context {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  SemVer semver;
  std::string identifier;  // reverse-domain; also names the folder of the logs and the browser data
  std::vector<WindowConfig> windows;
  std::span<const Asset> assets;
  Icon default_icon;
};

// Selvane's context: "Selvane Desktop" 0.2.0, window "main", the embedded page. Throws only if the
// constant version text stopped parsing.
Context build_context();

// "1.2.3", "1.2.3-rc.1+build.5": the three numbers with optional pre-release and build parts.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace selvane::shell
