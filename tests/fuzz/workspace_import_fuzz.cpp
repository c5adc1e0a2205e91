// Fuzz target: the workspace import. The input is an SWC file's text, a NUL byte, and a JSON object
// whose optional keys defaultMetadata, globalMetadata and override give the batch's metadata, the
// import's global metadata and the file's own metadata. The file becomes a batch of its folder and
// is imported into a database of the fuzz folder, which is emptied again after every input. A crash,
// hang or sanitizer report is a finding, and so is an import that does not account for its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_fuzz_support.h"
#include "desktop/call_json.h"
#include "desktop/database/connection.h"
#include "desktop/database/database_state.h"

using namespace selvane;
using nlohmann::json;

namespace {

fuzz::FuzzApp& app() {
  static fuzz::FuzzApp* instance = [] {
    auto* a = new fuzz::FuzzApp;
    std::filesystem::create_directories(a->root() / "batch");
    if (!desktop::set_database_path(a->state().database, a->root() / "import.db")) std::abort();
    return a;
  }();
  return *instance;
}

void empty_workspace_and_database(fuzz::FuzzApp& a) {
  a.must("clear_import_batches", json::object());
  auto lock = desktop::get_connection(a.state().database);
  if (!lock || !lock->connection().execute_batch("DELETE FROM neurons;")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [swc, options_text] = fuzz::split_at_nul(std::string_view(reinterpret_cast<const char*>(data), size));
  json options = json::object();
  if (!options_text.empty()) {
    bool too_deep = false;
    options = desktop::parse_call_json(options_text, 32, too_deep);
    if (options.is_discarded() || too_deep || !options.is_object()) return 0;
  }

  fuzz::FuzzApp& a = app();
  const std::filesystem::path folder = a.root() / "batch";
  fuzz::write_file(folder / "fuzzed.swc", swc);

  json batch_args = {{"directoryPath", folder.string()}};
  if (options.contains("defaultMetadata")) batch_args["defaultMetadata"] = options["defaultMetadata"];
  desktop::Reply batch = a.call("add_import_batch", std::move(batch_args));
  if (batch.ok) {
    const json answer = json::parse(batch.body);
    json ids = json::array();
    for (const json& file : answer["files"]) ids.push_back(file["id"]);
    json request = {{"fileIds", ids}};
    if (options.contains("globalMetadata")) request["globalMetadata"] = options["globalMetadata"];
    if (options.contains("override") && !ids.empty()) {
      request["metadataOverrides"] = {{ids[0].get<std::string>(), options["override"]}};
    }
    desktop::Reply imported = a.call("import_files", {{"request", std::move(request)}});
    if (imported.ok) {
      const json result = json::parse(imported.body);
      const auto counted = result["importedCount"].get<std::uint64_t>() +
                           result["skippedCount"].get<std::uint64_t>() + result["errorCount"].get<std::uint64_t>();
      if (counted != ids.size()) std::abort();
    }
  }
  empty_workspace_and_database(a);
  return 0;
}
