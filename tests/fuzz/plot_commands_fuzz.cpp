// Fuzz target: the plot commands with fuzzed arguments. The first byte picks the command; the rest is
// its JSON arguments, a NUL byte, and the text of the file it reads (an eigenvalue table or an SWC
// file), whose path the target puts into the arguments. The database commands read a small database
// made once at the start, with stored evolving quadrics and paths. A crash, hang, sanitizer report
// or huge allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_fuzz_support.h"
#include "desktop/call_json.h"
#include "desktop/database/database_state.h"

using namespace selvane;
using nlohmann::json;

namespace {

constexpr const char* kCommands[] = {"load_csv_info",          "get_interactive_hexplot", "generate_plot",
                                     "generate_dendrogram",    "get_directory_hexplot",   "get_hexplot_from_db",
                                     "get_hex_boxplot_from_db", "get_hexplot_curves_from_db",
                                     "get_path_curves_from_db"};

fuzz::FuzzApp& app() {
  static fuzz::FuzzApp* instance = [] {
    auto* a = new fuzz::FuzzApp;
    const auto stored = a->root() / "stored";
    std::filesystem::create_directories(stored);
    std::filesystem::create_directories(a->root() / "folder");
    fuzz::write_file(stored / "forked.swc",
                     "1 1 0 0 0 2 -1\n2 3 0 5 0 1 1\n3 3 3 9 1 1 2\n4 3 -2 8 0 1 2\n5 2 0 -6 1 1 1\n"
                     "6 4 0 0 7 1 1\n7 4 1 1 12 1 6\n");
    fuzz::write_file(stored / "line.swc", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 4 1 1 1 3\n");
    if (!desktop::set_database_path(a->state().database, a->root() / "plots.db")) std::abort();
    a->must("import_swc_files_to_db",
            {{"filePaths", {(stored / "forked.swc").string(), (stored / "line.swc").string()}}});
    a->must("recompute_evolving_quadrics", {{"criterion", "length"}});
    return a;
  }();
  return *instance;
}

// Points the command's file argument at `path`, where the arguments have such a place.
void aim_at(json& args, const std::string& command, const std::string& path) {
  if (command == "load_csv_info") {
    args["csvPath"] = path;
  } else if (command == "get_interactive_hexplot" || command == "generate_plot") {
    json& config = args["config"];
    if (config.is_object()) config["csvPath"] = path;
    if (config.is_array() && !config.empty()) config[0] = path;
  } else if (command == "generate_dendrogram") {
    args["swcPath"] = path;
  } else if (command == "get_directory_hexplot") {
    args["directory"] = path;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string command = kCommands[data[0] % std::size(kCommands)];
  const auto [args_text, file_text] =
      fuzz::split_at_nul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  bool too_deep = false;
  json args = desktop::parse_call_json(args_text, 32, too_deep);
  if (args.is_discarded() || too_deep || !args.is_object()) return 0;

  fuzz::FuzzApp& a = app();
  std::filesystem::path file;
  if (command == "get_directory_hexplot") {
    fuzz::write_file(a.root() / "folder" / "fuzzed.swc", file_text);
    file = a.root() / "folder";
  } else {
    file = a.root() / (command == "generate_dendrogram" ? "tree.swc" : "table.csv");
    fuzz::write_file(file, file_text);
  }
  aim_at(args, command, file.string());

  desktop::Reply reply = a.call(command, std::move(args));
  if (reply.ok && command == "generate_plot") {
    // One image per input would fill the disk.
    const json answer = json::parse(reply.body);
    if (answer["imagePath"].is_string()) std::filesystem::remove(answer["imagePath"].get<std::string>());
  }
  return 0;
}
