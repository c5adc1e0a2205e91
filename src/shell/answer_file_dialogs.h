#pragma once
// Dialogs for headless runs: nobody is there to answer, so answers come from a file that tests
// prepare. The file named by SELVANE_DIALOG_ANSWERS holds a JSON array used as a queue: each dialog
// takes (and removes) its first element. null cancels; a text answers a single-path dialog; an array
// of texts answers a many-paths dialog (a single text is taken as a list of one). Without the
// variable, without the file, or with the queue empty, every dialog is cancelled.
#include <filesystem>
#include <mutex>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "desktop/channel.h"

namespace selvane::shell {

inline constexpr const char* kDialogAnswersVariable = "SELVANE_DIALOG_ANSWERS";

class AnswerFileDialogs : public desktop::Dialogs {
 public:
  explicit AnswerFileDialogs(std::optional<std::filesystem::path> file);
  static std::unique_ptr<AnswerFileDialogs> from_environment();

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override;
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<desktop::FileFilter>& filters) override;
  std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                     const std::vector<desktop::FileFilter>& filters) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::vector<std::string>> pick_folders(const std::string& title) override;

 private:
  std::optional<std::string> next_single();
  std::optional<std::vector<std::string>> next_list();
  bool next_answer(nlohmann::json& out);

  std::optional<std::filesystem::path> file_;
  std::mutex mutex_;
};

}  // namespace selvane::shell
