/*
 * Serves each dialog call from the head of a JSON queue kept in a file: every call rereads the
 * whole file, removes the first element and writes the rest back, so a test can change the queue
 * between dialogs. The five dialog methods ignore their titles, names and filters and only choose
 * between next_single and next_list, which both go through next_answer.
 */
#include "shell/answer_file_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "util/atomic_write.h"

namespace selvane::shell {

AnswerFileDialogs::AnswerFileDialogs(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

std::unique_ptr<AnswerFileDialogs> AnswerFileDialogs::from_environment() {
  const char* value = std::getenv(kDialogAnswersVariable);
  // An empty value counts as unset; both give dialogs that cancel every call.
  if (value == nullptr || *value == '\0') return std::make_unique<AnswerFileDialogs>(std::nullopt);
  return std::make_unique<AnswerFileDialogs>(std::filesystem::path(value));
}

bool AnswerFileDialogs::next_answer(nlohmann::json& out) {
  // file_ never changes after construction, so it is checked before the lock is taken.
  if (!file_) return false;
  // The lock covers the whole read, pop and rewrite, so two dialogs of this process never take the
  // same element.
  std::lock_guard lock(mutex_);
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // Parsed without exceptions: text that is not JSON yields a discarded value, which is not an
  // array, so the dialog cancels and the file is left as it is.
  auto queue = nlohmann::json::parse(text.str(), nullptr, false);
  if (!queue.is_array() || queue.empty()) return false;
  out = std::move(queue.front());
  queue.erase(queue.begin());
  // Rewritten through a temporary file so a test that reads it meanwhile never sees half a queue. A
  // failed rewrite only means the answer may be given again; the dialog still takes it.
  (void)util::write_file_atomically(*file_, queue.dump());
  return true;
}

std::optional<std::string> AnswerFileDialogs::next_single() {
  nlohmann::json answer;
  // A non-text element such as null cancels the dialog, and it is still removed from the queue.
  if (!next_answer(answer) || !answer.is_string()) return std::nullopt;
  return answer.get<std::string>();
}

std::optional<std::vector<std::string>> AnswerFileDialogs::next_list() {
  nlohmann::json answer;
  if (!next_answer(answer)) return std::nullopt;
  if (answer.is_string()) return std::vector<std::string>{answer.get<std::string>()};
  // An empty array, or one with any non-text item, cancels the whole dialog; the element is
  // removed either way.
  if (!answer.is_array() || answer.empty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& item : answer) {
    if (!item.is_string()) return std::nullopt;
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

std::optional<std::string> AnswerFileDialogs::save_file(const std::string&, const std::string&,
                                                        const std::vector<desktop::FileFilter>&) {
  return next_single();
}
std::optional<std::string> AnswerFileDialogs::open_file(const std::string&, const std::vector<desktop::FileFilter>&) {
  return next_single();
}
std::optional<std::vector<std::string>> AnswerFileDialogs::open_files(const std::string&,
                                                                      const std::vector<desktop::FileFilter>&) {
  return next_list();
}
std::optional<std::string> AnswerFileDialogs::pick_folder(const std::string&) { return next_single(); }
std::optional<std::vector<std::string>> AnswerFileDialogs::pick_folders(const std::string&) {
  return next_list();
}

}  // namespace selvane::shell
