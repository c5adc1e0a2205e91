#pragma once
// One native file dialog as the program asks it of the dialog process (`selvane --file-dialog`), and
// that process's answer. Both travel as one JSON text each: the request on the dialog process's
// standard input, the answer (a list of paths, or null when the user cancelled) on its standard
// output. Header-only: the window module and the program both use it.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/channel.h"

namespace selvane::shell {

enum class FileDialogKind { open_file, open_files, pick_folder, pick_folders, save_file };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open_file;
  std::string title;
  std::string default_name;  // save: the name (or whole path) proposed
  std::string
      ensure_extension;  // save: completes the chosen name by `extension_rule`, before asking to replace
  std::vector<desktop::FileFilter> filters;
  std::string start_folder;  // empty: the chooser's own choice
  desktop::ExtensionRule extension_rule = desktop::ExtensionRule::if_missing;
};

// Dialogs that show every kind through one request: the six calls of desktop::Dialogs become `ask`.
class RequestDialogs : public desktop::Dialogs {
 public:
  // The chosen paths, or none when the user cancelled.
  virtual std::optional<std::vector<std::string>> ask(FileDialogRequest request) = 0;

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override {
    return first(ask({FileDialogKind::save_file, title, default_name, "", filters, ""}));
  }
  // The name is completed before the chooser asks whether to replace a file, so the question is
  // about the file that will be written (GTK's own question would be about the name as typed).
  desktop::SaveAnswer save_file_with_extension(const std::string& title, const std::string& default_name,
                                               const std::vector<desktop::FileFilter>& filters,
                                               const std::string& extension,
                                               desktop::ExtensionRule rule) override {
    return first(ask({FileDialogKind::save_file, title, default_name, extension, filters, "", rule}));
  }
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<desktop::FileFilter>& filters) override {
    return first(ask({FileDialogKind::open_file, title, "", "", filters, ""}));
  }
  std::optional<std::vector<std::string>> open_files(
      const std::string& title, const std::vector<desktop::FileFilter>& filters) override {
    return ask({FileDialogKind::open_files, title, "", "", filters, ""});
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    return first(ask({FileDialogKind::pick_folder, title, "", "", {}, ""}));
  }
  std::optional<std::vector<std::string>> pick_folders(const std::string& title) override {
    return ask({FileDialogKind::pick_folders, title, "", "", {}, ""});
  }

 private:
  static std::optional<std::string> first(std::optional<std::vector<std::string>> paths) {
    if (!paths || paths->empty()) return std::nullopt;
    return std::move(paths->front());
  }
};

// The hidden argument that makes the program a dialog process.
inline constexpr const char* kFileDialogArgument = "--file-dialog";

inline nlohmann::json to_json(const FileDialogRequest& request) {
  static constexpr const char* kinds[] = {"open_file", "open_files", "pick_folder", "pick_folders",
                                          "save_file"};
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return {
      {"kind", kinds[static_cast<int>(request.kind)]},
      {"title", request.title},
      {"defaultName", request.default_name},
      {"ensureExtension", request.ensure_extension},
      {"filters", std::move(filters)},
      {"startFolder", request.start_folder},
      {"extensionRule",
       request.extension_rule == desktop::ExtensionRule::unless_present ? "unless_present" : "if_missing"}};
}

// The request of a JSON text, or none when it is not one.
inline std::optional<FileDialogRequest> file_dialog_request_from_json(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  FileDialogRequest request;
  const std::string kind = json.value("kind", "");
  if (kind == "open_file") {
    request.kind = FileDialogKind::open_file;
  } else if (kind == "open_files") {
    request.kind = FileDialogKind::open_files;
  } else if (kind == "pick_folder") {
    request.kind = FileDialogKind::pick_folder;
  } else if (kind == "pick_folders") {
    request.kind = FileDialogKind::pick_folders;
  } else if (kind == "save_file") {
    request.kind = FileDialogKind::save_file;
  } else {
    return std::nullopt;
  }
  try {
    request.title = json.value("title", "");
    request.default_name = json.value("defaultName", "");
    request.ensure_extension = json.value("ensureExtension", "");
    request.start_folder = json.value("startFolder", "");
    const std::string rule = json.value("extensionRule", "if_missing");
    if (rule == "unless_present") {
      request.extension_rule = desktop::ExtensionRule::unless_present;
    } else if (rule != "if_missing") {
      return std::nullopt;
    }
    for (const auto& f : json.value("filters", nlohmann::json::array())) {
      request.filters.push_back(
          {f.at("name").get<std::string>(), f.at("extensions").get<std::vector<std::string>>()});
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return request;
}

// The pipes between the two: all of a descriptor up to its end, and all of a text into one.
inline std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

inline bool write_fully(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace selvane::shell
