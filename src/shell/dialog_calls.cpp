#include "shell/dialog_calls.h"

#include <expected>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/call_json.h"

namespace selvane::shell {

namespace {

using nlohmann::json;

// Paths on Linux need not be UTF-8; such bytes travel as replacement characters.
std::string to_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The options follow the argument rules of the commands: every text is bounded and holds no NUL (the
// chooser would read a text only up to it: "/x/../etc/shadow\0.csv" would propose /etc/shadow), no
// object repeats a key, and the filter list is as small as a chooser can show. A chooser's title
// longer than a screen is of no use, and one of megabytes ends the dialog process with an X error.
constexpr std::size_t kTitleBytes = 1024;
constexpr std::size_t kPathBytes = 4096;      // the system's limit of a path
constexpr std::size_t kExtensionBytes = 255;  // the system's limit of a file name
constexpr std::size_t kMaxFilters = 32;
constexpr std::size_t kMaxExtensions = 256;  // in all filters together

std::optional<std::string> check_text(const std::string& text, const std::string& what, std::size_t bound) {
  if (text.size() > bound) {
    return fmt::format("{} is {} bytes long, at most {} are allowed", what, text.size(), bound);
  }
  if (text.find('\0') != std::string::npos) return what + " holds a NUL character";
  return std::nullopt;
}

std::expected<std::string, std::string> text_option(const json& args, const char* key,
                                                    const std::string& fallback, std::size_t bound) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) return std::unexpected(std::string("`") + key + "` must be a text");
  std::string text = it->get<std::string>();
  if (auto refused = check_text(text, fmt::format("`{}`", key), bound)) return std::unexpected(*refused);
  return text;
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
  if (it->size() > kMaxFilters) {
    return std::unexpected(
        fmt::format("`filters` holds {} filters, at most {} are allowed", it->size(), kMaxFilters));
  }
  std::size_t extension_count = 0;
  for (const auto& item : *it) {
    if (!item.is_object()) return std::unexpected(shape);
    const auto name = item.find("name");
    const auto extensions = item.find("extensions");
    if (name == item.end() || !name->is_string() || extensions == item.end() || !extensions->is_array())
      return std::unexpected(shape);
    extension_count += extensions->size();
    if (extension_count > kMaxExtensions) {
      return std::unexpected(
          fmt::format("`filters` holds more than {} extensions in all, at most {} are allowed",
                      kMaxExtensions, kMaxExtensions));
    }
    desktop::FileFilter filter{name->get<std::string>(), {}};
    if (auto refused = check_text(filter.name, "a filter's name", kTitleBytes))
      return std::unexpected(*refused);
    for (const auto& ext : *extensions) {
      if (!ext.is_string()) return std::unexpected(shape);
      filter.extensions.push_back(ext.get<std::string>());
      if (auto refused = check_text(filter.extensions.back(), "an extension", kExtensionBytes))
        return std::unexpected(*refused);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The answer of one dialog call as JSON text, or the complaint about its options.
std::expected<std::string, std::string> run_dialog(desktop::Dialogs& dialogs, bool save, const json& args) {
  if (!args.is_object()) return std::unexpected("the options must be an object");
  // Which of two values of a key would be meant cannot be known: refused as the commands refuse it.
  if (auto key = desktop::repeated_key(args))
    return std::unexpected(fmt::format("duplicate field `{}`", *key));
  auto title = text_option(args, "title", save ? "Save" : "Open", kTitleBytes);
  if (!title) return std::unexpected(title.error());
  auto filters = filters_option(args);
  if (!filters) return std::unexpected(filters.error());
  if (save) {
    auto default_path = text_option(args, "defaultPath", "", kPathBytes);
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

// Counts the dialog calls that wait for their dialog; one more than the limit is refused.
class OpenDialogs {
 public:
  bool enter() {
    std::lock_guard lock(mutex_);
    if (open_ >= kMaxOpenDialogCalls) return false;
    ++open_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --open_;
  }

 private:
  std::mutex mutex_;
  std::size_t open_ = 0;
};

}  // namespace

desktop::CommandHandler with_dialog_calls(desktop::CommandHandler inner,
                                          std::shared_ptr<desktop::Dialogs> dialogs) {
  auto open_dialogs = std::make_shared<OpenDialogs>();
  return [inner = std::move(inner), dialogs = std::move(dialogs), open_dialogs](
             const std::string& name, json args, std::shared_ptr<desktop::EventSink> events,
             desktop::ReplyFn reply) {
    const bool open = name == "dialog:open";
    if (!open && name != "dialog:save")
      return inner && inner(name, std::move(args), std::move(events), reply);
    // A page that asks for dialogs faster than the user answers them gets no pile of choosers (nor of
    // dialog processes and threads): the user answers one at a time, so a call beyond the few already
    // waiting is refused at once rather than queued to appear after the others are answered.
    if (!open_dialogs->enter()) {
      reply({false, fmt::format("Too many dialogs open: at most {} at once; answer or close one first",
                                kMaxOpenDialogCalls)});
      return true;
    }
    try {
      std::thread([dialogs, open_dialogs, save = !open, args = std::move(args), reply] {
        desktop::Reply answer;
        try {
          auto result = run_dialog(*dialogs, save, args);
          answer = result ? desktop::Reply{true, std::move(*result)}
                          : desktop::Reply{false, "Invalid dialog options: " + result.error()};
        } catch (const std::exception& e) {
          answer = {false, std::string("Dialog failed: ") + e.what()};
        }
        open_dialogs->leave();
        reply(std::move(answer));
      }).detach();
    } catch (const std::system_error& e) {
      open_dialogs->leave();
      reply({false, std::string("Dialog failed: ") + e.what()});
    }
    return true;
  };
}

}  // namespace selvane::shell
