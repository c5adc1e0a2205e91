#include "shell/dialog_calls.h"

#include <expected>
#include <thread>

#include <nlohmann/json.hpp>

namespace selvane::shell {

namespace {

using nlohmann::json;

// Paths on Linux need not be UTF-8; such bytes travel as replacement characters.
std::string to_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<std::string, std::string> text_option(const json& args, const char* key,
                                                    const std::string& fallback) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) return std::unexpected(std::string("`") + key + "` must be a text");
  return it->get<std::string>();
}

std::expected<bool, std::string> flag_option(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(std::string("`") + key + "` must be true or false");
  return it->get<bool>();
}

std::expected<std::vector<desktop::FileFilter>, std::string> filters_option(const json& args) {
  std::vector<desktop::FileFilter> filters;
  const auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  const std::string shape = "`filters` must be a list of {name, extensions}";
  if (!it->is_array()) return std::unexpected(shape);
  for (const auto& item : *it) {
    if (!item.is_object()) return std::unexpected(shape);
    const auto name = item.find("name");
    const auto extensions = item.find("extensions");
    if (name == item.end() || !name->is_string() || extensions == item.end() || !extensions->is_array())
      return std::unexpected(shape);
    desktop::FileFilter filter{name->get<std::string>(), {}};
    for (const auto& ext : *extensions) {
      if (!ext.is_string()) return std::unexpected(shape);
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The answer of one dialog call as JSON text, or the complaint about its options.
std::expected<std::string, std::string> run_dialog(desktop::Dialogs& dialogs, bool save, const json& args) {
  if (!args.is_object()) return std::unexpected("the options must be an object");
  auto title = text_option(args, "title", save ? "Save" : "Open");
  if (!title) return std::unexpected(title.error());
  auto filters = filters_option(args);
  if (!filters) return std::unexpected(filters.error());
  if (save) {
    auto default_path = text_option(args, "defaultPath", "");
    if (!default_path) return std::unexpected(default_path.error());
    const auto path = dialogs.save_file(*title, *default_path, *filters);
    return path ? to_text(*path) : "null";
  }
  const auto multiple = flag_option(args, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  const auto directory = flag_option(args, "directory");
  if (!directory) return std::unexpected(directory.error());
  if (*multiple) {
    const auto paths = *directory ? dialogs.pick_folders(*title) : dialogs.open_files(*title, *filters);
    return paths ? to_text(*paths) : "null";
  }
  const auto path = *directory ? dialogs.pick_folder(*title) : dialogs.open_file(*title, *filters);
  return path ? to_text(*path) : "null";
}

}  // namespace

desktop::CommandHandler with_dialog_calls(desktop::CommandHandler inner, std::shared_ptr<desktop::Dialogs> dialogs) {
  return [inner = std::move(inner), dialogs = std::move(dialogs)](
             const std::string& name, json args, std::shared_ptr<desktop::EventSink> events, desktop::ReplyFn reply) {
    const bool open = name == "dialog:open";
    if (!open && name != "dialog:save")
      return inner && inner(name, std::move(args), std::move(events), reply);
    std::thread([dialogs, save = !open, args = std::move(args), reply = std::move(reply)] {
      desktop::Reply answer;
      try {
        auto result = run_dialog(*dialogs, save, args);
        answer = result ? desktop::Reply{true, std::move(*result)}
                        : desktop::Reply{false, "Invalid dialog options: " + result.error()};
      } catch (const std::exception& e) {
        answer = {false, std::string("Dialog failed: ") + e.what()};
      }
      reply(std::move(answer));
    }).detach();
    return true;
  };
}

}  // namespace selvane::shell
