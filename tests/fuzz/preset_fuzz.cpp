// Fuzz target: preset files. The input is the save command's JSON arguments ({content,
// defaultName?}); the save dialog answers a file inside the fuzz folder, and the load command then
// reads the chosen file back. A crash, hang or sanitizer report is a finding, and so is a preset
// that does not read back as the content that was saved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_fuzz_support.h"
#include "desktop/call_json.h"

using namespace selvane;

namespace {

fuzz::FuzzApp& app() {
  static fuzz::FuzzApp* instance = new fuzz::FuzzApp;
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool too_deep = false;
  nlohmann::json args =
      desktop::parse_call_json(std::string_view(reinterpret_cast<const char*>(data), size), 64, too_deep);
  if (args.is_discarded() || too_deep || !args.is_object()) return 0;

  fuzz::FuzzApp& a = app();
  const std::string target = (a.root() / "presets" / "figure").string();  // ".json" is added
  a.dialogs.answer = target;
  desktop::Reply saved = a.call("save_preset_file", args);
  if (!saved.ok) return 0;
  const std::string written = nlohmann::json::parse(saved.body).get<std::string>();
  if (written != target + ".json") std::abort();

  a.dialogs.answer = written;
  desktop::Reply loaded = a.call("load_preset_file", nlohmann::json::object());
  if (!loaded.ok || nlohmann::json::parse(loaded.body) != args["content"]) std::abort();
  return 0;
}
