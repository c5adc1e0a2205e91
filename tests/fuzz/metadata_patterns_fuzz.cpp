// Fuzz target: file-name metadata patterns. The input is a pattern and a relative path separated by
// a NUL byte, matched directly; the whole input is also taken as the arguments of the preview
// command over a workspace of a few files. A crash, hang or sanitizer report is a finding, and so
// is a path without braces that does not match itself as a pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_fuzz_support.h"
#include "desktop/call_json.h"
#include "desktop/import/metadata_patterns.h"

using namespace selvane;

namespace {

fuzz::FuzzApp& app() {
  static fuzz::FuzzApp* instance = [] {
    auto* a = new fuzz::FuzzApp;
    const auto folder = a->root() / "named";
    std::filesystem::create_directories(folder / "rat");
    const char* tree = "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n";
    for (const char* name : {"mouse_ca1_pyramidal.swc", "rat/cortex_basket_7.swc", "x.swc.swc"}) {
      fuzz::write_file(folder / name, tree);
    }
    a->must("load_directory", {{"directoryPath", folder.string()}, {"recursive", true}});
    return a;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [pattern, path] = fuzz::split_at_nul(input);
  (void)desktop::match_pattern(pattern, path);
  if (path.find_first_of("{}") == std::string_view::npos && !desktop::match_pattern(path, path)) std::abort();

  bool too_deep = false;
  nlohmann::json args = desktop::parse_call_json(input, 64, too_deep);
  if (args.is_discarded() || too_deep || !args.is_object()) return 0;
  (void)app().call("preview_metadata", std::move(args));
  return 0;
}
