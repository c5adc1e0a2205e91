#include "shell/dialog_calls.h"

#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace selvane::shell {
namespace {

using nlohmann::json;

// Records what each dialog was asked and answers from a fixed list, in order.
class RecordingDialogs : public desktop::Dialogs {
 public:
  std::vector<std::string> asked;
  std::optional<std::vector<std::string>> answer;

  std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override {
    note("save " + title + " [" + default_name + "]" + describe(filters));
    return single();
  }
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<desktop::FileFilter>& filters) override {
    note("open " + title + describe(filters));
    return single();
  }
  std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                     const std::vector<desktop::FileFilter>& filters) override {
    note("open_files " + title + describe(filters));
    return answer;
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    note("folder " + title);
    return single();
  }
  std::optional<std::vector<std::string>> pick_folders(const std::string& title) override {
    note("folders " + title);
    return answer;
  }

 private:
  void note(std::string text) {
    std::lock_guard lock(mutex_);
    asked.push_back(std::move(text));
  }
  std::optional<std::string> single() const {
    if (!answer || answer->empty()) return std::nullopt;
    return answer->front();
  }
  static std::string describe(const std::vector<desktop::FileFilter>& filters) {
    std::string out;
    for (const auto& f : filters) {
      out += " " + f.name + ":";
      for (const auto& e : f.extensions) out += e + ",";
    }
    return out;
  }
  std::mutex mutex_;
};

desktop::Reply call(const desktop::CommandHandler& handler, const std::string& name, json args) {
  std::promise<desktop::Reply> promise;
  auto future = promise.get_future();
  const bool taken =
      handler(name, std::move(args), nullptr, [&promise](desktop::Reply r) { promise.set_value(std::move(r)); });
  EXPECT_TRUE(taken) << name;
  if (!taken || future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return {false, "no reply"};
  return future.get();
}

TEST(DialogCalls, OpenAndSaveAreAnsweredFromTheNativeDialogs) {
  auto dialogs = std::make_shared<RecordingDialogs>();
  bool inner_called = false;
  const desktop::CommandHandler inner = [&inner_called](const std::string& name, json, std::shared_ptr<desktop::EventSink>,
                                               desktop::ReplyFn reply) {
    inner_called = true;
    if (name != "get_log_level") return false;
    reply({true, "\"info\""});
    return true;
  };
  const auto handler = with_dialog_calls(inner, dialogs);

  dialogs->answer = std::vector<std::string>{"/data/a.csv"};
  const json csv = {{"title", "Export CSV"},
                    {"defaultPath", "/data/a.csv"},
                    {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}};
  EXPECT_EQ(call(handler, "dialog:save", csv).body, "\"/data/a.csv\"");
  EXPECT_EQ(call(handler, "dialog:open", json::object()).body, "\"/data/a.csv\"");
  EXPECT_EQ(call(handler, "dialog:open", {{"directory", true}}).body, "\"/data/a.csv\"");
  dialogs->answer = std::vector<std::string>{"/a.swc", "/b.swc"};
  EXPECT_EQ(call(handler, "dialog:open",
                 {{"multiple", true}, {"filters", {{{"name", "SWC files"}, {"extensions", {"swc"}}}}}})
                .body,
            R"(["/a.swc","/b.swc"])");
  EXPECT_EQ(
      call(handler, "dialog:open", {{"multiple", true}, {"directory", true}, {"title", "Folders"}}).body,
      R"(["/a.swc","/b.swc"])");
  dialogs->answer.reset();  // cancelled
  const desktop::Reply cancelled = call(handler, "dialog:save", {{"title", nullptr}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, "null");
  EXPECT_EQ(dialogs->asked,
            (std::vector<std::string>{"save Export CSV [/data/a.csv] CSV:csv,", "open Open", "folder Open",
                                      "open_files Open SWC files:swc,", "folders Folders", "save Save []"}));
  EXPECT_FALSE(inner_called);

  // Every other name goes to the command handler unchanged.
  EXPECT_EQ(call(handler, "get_log_level", json::object()).body, "\"info\"");
  EXPECT_FALSE(handler("dialog:nope", json::object(), nullptr, [](desktop::Reply) {}));
  EXPECT_FALSE(with_dialog_calls(nullptr, dialogs)("get_log_level", json::object(), nullptr, [](desktop::Reply) {}));
}

TEST(DialogCalls, MalformedOptionsAreRefusedWithoutShowingADialog) {
  auto dialogs = std::make_shared<RecordingDialogs>();
  const auto handler = with_dialog_calls(nullptr, dialogs);
  const std::pair<json, std::string> cases[] = {
      {json::array(), "the options must be an object"},
      {{{"title", 5}}, "`title` must be a text"},
      {{{"multiple", "yes"}}, "`multiple` must be true or false"},
      {{{"directory", 1}}, "`directory` must be true or false"},
      {{{"filters", "csv"}}, "`filters` must be a list of {name, extensions}"},
      {{{"filters", {{{"name", "CSV"}}}}}, "`filters` must be a list of {name, extensions}"},
      {{{"filters", {{{"name", "CSV"}, {"extensions", {1}}}}}},
       "`filters` must be a list of {name, extensions}"},
  };
  for (const auto& [args, text] : cases) {
    const desktop::Reply reply = call(handler, "dialog:open", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.body, "Invalid dialog options: " + text) << args;
  }
  const desktop::Reply save = call(handler, "dialog:save", {{"defaultPath", 3}});
  EXPECT_EQ(save.body, "Invalid dialog options: `defaultPath` must be a text");
  EXPECT_TRUE(dialogs->asked.empty());
}

}  // namespace
}  // namespace selvane::shell
