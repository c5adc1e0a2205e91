#pragma once
// For the fuzz targets that call commands: the five state objects with their data folders in a
// private temporary folder, dialogs that answer what the target sets, and the call itself. One
// instance lives for the whole fuzz run.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/dispatch.h"

namespace selvane::fuzz {

// Every dialog answers `answer` (none: cancelled); a multiple choice answers it alone.
class ScriptedDialogs final : public desktop::Dialogs {
 public:
  std::optional<std::string> answer;

  std::optional<std::string> save_file(const std::string&, const std::string&,
                                       const std::vector<desktop::FileFilter>&) override {
    return answer;
  }
  std::optional<std::string> open_file(const std::string&, const std::vector<desktop::FileFilter>&) override {
    return answer;
  }
  std::optional<std::vector<std::string>> open_files(const std::string&,
                                                     const std::vector<desktop::FileFilter>&) override {
    if (!answer) return std::nullopt;
    return std::vector<std::string>{*answer};
  }
  std::optional<std::string> pick_folder(const std::string&) override { return answer; }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override {
    if (!answer) return std::nullopt;
    return std::vector<std::string>{*answer};
  }
};

class FuzzApp {
 public:
  FuzzApp() {
    char pattern[] = "/tmp/selvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    // The run ends through exit(); the folder goes with it.
    static std::filesystem::path folder;
    folder = root_;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    // Everything the commands keep (settings, caches, plot images) stays inside the folder.
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    std::filesystem::create_directories(root_ / "logs");
    objects_ = desktop::create_state_objects(
        std::make_unique<desktop::LoggingState>(root_ / "logs", log::FilterHandle{}, "info", 7));
    state_.emplace(objects_.view(dialogs));
  }
  FuzzApp(const FuzzApp&) = delete;
  FuzzApp& operator=(const FuzzApp&) = delete;

  const std::filesystem::path& root() const { return root_; }
  desktop::AppState& state() { return *state_; }

  desktop::Reply call(const std::string& name, nlohmann::json args) {
    return desktop::invoke_command_sync(*state_, name, std::move(args), nullptr);
  }
  // The answer of a call that must succeed; a failure is a finding.
  nlohmann::json must(const std::string& name, nlohmann::json args) {
    desktop::Reply reply = call(name, std::move(args));
    if (!reply.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.body.c_str());
      std::abort();
    }
    return nlohmann::json::parse(reply.body);
  }

  ScriptedDialogs dialogs;

 private:
  std::filesystem::path root_;
  desktop::StateObjects objects_;
  std::optional<desktop::AppState> state_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The input cut at its first NUL byte: the part before it and the rest (empty without a NUL).
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view input) {
  const std::size_t at = input.find('\0');
  if (at == std::string_view::npos) return {input, {}};
  return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace selvane::fuzz
