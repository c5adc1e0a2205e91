/*
 * Tests with_dialog_calls, which wraps a command handler so that dialog:save and dialog:open are
 * answered by a desktop::Dialogs object while every other name goes to the wrapped handler. The
 * tests check how the JSON options choose among the five dialog methods and what titles they pass,
 * and the refusal texts for malformed or oversized options. They also check the cap on dialogs
 * open at once, using fake dialogs that record each request and can block until released. The call
 * helper waits for the reply through a promise.
 */
#include "shell/dialog_calls.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/call_json.h"

namespace selvane::shell {
namespace {

using nlohmann::json;

// Records what each dialog was asked and answers from a fixed list, in order.
class RecordingDialogs : public desktop::Dialogs {
 public:
  // Describes each request in call order, for example "save Export CSV [/data/a.csv] CSV:csv,".
  // Tests read it only after their calls have replied.
  std::vector<std::string> asked;
  // Single-path dialogs return the first entry and list dialogs return the whole list. Unset
  // cancels every dialog; an empty list cancels only the single-path ones.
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
  std::optional<std::vector<std::string>> open_files(
      const std::string& title, const std::vector<desktop::FileFilter>& filters) override {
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
  // Locked because HeldDialogs lets several dialog calls run on different threads at once.
  void note(std::string text) {
    std::lock_guard lock(mutex_);
    asked.push_back(std::move(text));
  }
  std::optional<std::string> single() const {
    if (!answer || answer->empty()) return std::nullopt;
    return answer->front();
  }
  // Writes " name:ext,ext," for each filter, trailing comma included, so the expected strings show
  // every extension list exactly.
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

// Returns {false, "no reply"} when the handler declines the name or gives no reply within five
// seconds. A lost reply therefore fails the test instead of hanging it.
desktop::Reply call(const desktop::CommandHandler& handler, const std::string& name, json args) {
  std::promise<desktop::Reply> promise;
  auto future = promise.get_future();
  const bool taken = handler(name, std::move(args), nullptr,
                             [&promise](desktop::Reply r) { promise.set_value(std::move(r)); });
  EXPECT_TRUE(taken) << name;
  if (!taken || future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return {false, "no reply"};
  return future.get();
}

TEST(DialogCalls, OpenAndSaveAreAnsweredFromTheNativeDialogs) {
  auto dialogs = std::make_shared<RecordingDialogs>();
  bool inner_called = false;
  const desktop::CommandHandler inner = [&inner_called](const std::string& name, json,
                                                        std::shared_ptr<desktop::EventSink>,
                                                        desktop::ReplyFn reply) {
    inner_called = true;
    // Returning false tells the caller that the name is not handled here.
    if (name != "get_log_level") return false;
    reply({true, "\"info\""});
    return true;
  };
  const auto handler = with_dialog_calls(inner, dialogs);

  dialogs->answer = std::vector<std::string>{"/data/a.csv"};
  const json csv = {{"title", "Export CSV"},
                    {"defaultPath", "/data/a.csv"},
                    {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}};
  // The save dialog gets the title, default path and filters. The reply body is the chosen path as
  // a JSON text.
  EXPECT_EQ(call(handler, "dialog:save", csv).body, "\"/data/a.csv\"");
  // With no options, dialog:open shows a single-file chooser titled "Open". "directory" picks one
  // folder instead, "multiple" switches to the list dialogs, and both together pick several
  // folders.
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
  // A cancel is still a successful reply, with a JSON null body. A null title falls back to
  // "Save", and the default name is empty.
  EXPECT_EQ(cancelled.body, "null");
  EXPECT_EQ(dialogs->asked,
            (std::vector<std::string>{"save Export CSV [/data/a.csv] CSV:csv,", "open Open", "folder Open",
                                      "open_files Open SWC files:swc,", "folders Folders", "save Save []"}));
  // No dialog call reached the inner handler.
  EXPECT_FALSE(inner_called);

  // Every other name goes to the command handler unchanged.
  EXPECT_EQ(call(handler, "get_log_level", json::object()).body, "\"info\"");
  // An unknown dialog: name is declined. With no inner handler, every non-dialog name is declined
  // too.
  EXPECT_FALSE(handler("dialog:nope", json::object(), nullptr, [](desktop::Reply) {}));
  EXPECT_FALSE(
      with_dialog_calls(nullptr, dialogs)("get_log_level", json::object(), nullptr, [](desktop::Reply) {}));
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
  // A refused call never reaches a dialog.
  EXPECT_TRUE(dialogs->asked.empty());
}

// The options follow the commands' argument rules: a NUL is refused (the chooser would cut the text
// there), a repeated key is refused, and texts and filter lists are bounded.
TEST(DialogCalls, OptionsBreakingTheArgumentRulesAreRefused) {
  auto dialogs = std::make_shared<RecordingDialogs>();
  dialogs->answer = std::vector<std::string>{"/tmp/x"};
  const auto handler = with_dialog_calls(nullptr, dialogs);
  // The duplicate-key cases are built from raw text through desktop::read_call_json rather than
  // from a json literal.
  const auto read = [](const std::string& text) { return desktop::read_call_json(text, 64).value; };
  // Builds count filters, each with the given number of "swc" extensions. 5 × 52 = 260 extensions
  // goes over the total of 256, while 32 × 8 = 256 sits exactly on it.
  const auto filters_of = [](std::size_t count, std::size_t extensions) {
    json filters = json::array();
    for (std::size_t i = 0; i < count; ++i)
      filters.push_back({{"name", "F"}, {"extensions", json(std::vector<std::string>(extensions, "swc"))}});
    return filters;
  };
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root";
  const struct {
    const char* name;
    json args;
    std::string refusal;
  } cases[] = {
      {"dialog:save",
       {{"defaultPath", home + "/../etc/shadow" + std::string(1, '\0') + ".csv"}},
       "`defaultPath` holds a NUL character"},
      {"dialog:open", {{"title", std::string("Open\0x", 6)}}, "`title` holds a NUL character"},
      {"dialog:open",
       {{"filters", {{{"name", std::string("CSV\0", 4)}, {"extensions", {"csv"}}}}}},
       "a filter's name holds a NUL character"},
      {"dialog:open",
       {{"filters", {{{"name", "CSV"}, {"extensions", {std::string("csv\0swc", 7)}}}}}},
       "an extension holds a NUL character"},
      {"dialog:save", read(R"({"defaultPath":"/tmp/a.csv","defaultPath":"/etc/passwd"})"),
       "duplicate field `defaultPath`"},
      {"dialog:open", read(R"({"filters":[{"name":"A","extensions":["a"],"extensions":["b"]}]})"),
       "duplicate field `extensions`"},
      {"dialog:open",
       {{"title", std::string(1025, 't')}},
       "`title` is 1025 bytes long, at most 1024 are allowed"},
      {"dialog:save",
       {{"defaultPath", "/" + std::string(4096, 'p')}},
       "`defaultPath` is 4097 bytes long, at most 4096 are allowed"},
      {"dialog:open", {{"filters", filters_of(33, 1)}}, "`filters` holds 33 filters, at most 32 are allowed"},
      {"dialog:open",
       {{"filters", filters_of(5, 52)}},
       "`filters` holds more than 256 extensions in all, at most 256 are allowed"},
      {"dialog:open",
       {{"filters", {{{"name", "A"}, {"extensions", {std::string(256, 'e')}}}}}},
       "an extension is 256 bytes long, at most 255 are allowed"},
  };
  // Each case breaks one rule and must be refused with its exact text before any dialog is shown.
  // The bounds are a 1024-byte title, a 4096-byte default path, 32 filters, 256 extensions in all
  // and 255 bytes per extension.
  for (const auto& c : cases) {
    const desktop::Reply reply = call(handler, c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.refusal;
    EXPECT_EQ(reply.body, "Invalid dialog options: " + c.refusal);
  }
  EXPECT_TRUE(dialogs->asked.empty());

  // At the bounds the dialog is shown.
  EXPECT_TRUE(
      call(handler, "dialog:open", {{"title", std::string(1024, 't')}, {"filters", filters_of(32, 8)}}).ok);
  EXPECT_TRUE(call(handler, "dialog:save", {{"defaultPath", "/" + std::string(4095, 'p')}}).ok);
  EXPECT_EQ(dialogs->asked.size(), 2u);
}

// Dialogs that stay open until the test lets them answer.
class HeldDialogs : public RecordingDialogs {
 public:
  // Counts itself as waiting, wakes wait_for_waiting, then blocks until release. Only after that
  // does it record the request and answer, so nothing is recorded while it is held.
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<desktop::FileFilter>& filters) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return RecordingDialogs::open_file(title, filters);
  }
  // Returns true once exactly count calls are blocked, or false after ten seconds.
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ == count; });
  }
  // released_ is never reset, so every later open_file passes straight through; this lets the
  // final call in the cap test be answered.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // This lock is separate from the base class's private one and guards waiting_ and released_.
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

// Only a few dialogs wait at once: a further call is refused at once with a clear text, and once the
// open ones are answered, dialogs are shown again.
TEST(DialogCalls, OnlyAFewDialogsAreOpenAtOnce) {
  auto dialogs = std::make_shared<HeldDialogs>();
  dialogs->answer = std::vector<std::string>{"/data/a.swc"};
  const auto handler = with_dialog_calls(nullptr, dialogs);
  std::vector<std::future<desktop::Reply>> open;
  // Each call runs on its own thread and blocks inside open_file until release.
  for (std::size_t i = 0; i < kMaxOpenDialogCalls; ++i) {
    open.push_back(
        std::async(std::launch::async, [&] { return call(handler, "dialog:open", json::object()); }));
  }
  // Waiting until all of them are inside the dialog makes the next call the first one over the
  // cap, which the refusal text pins at 4.
  ASSERT_TRUE(dialogs->wait_for_waiting(static_cast<int>(kMaxOpenDialogCalls)));
  const desktop::Reply refused = call(handler, "dialog:open", json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Too many dialogs open: at most 4 at once; answer or close one first");
  dialogs->release();
  // After release every held call gets its answer, and the freed slots let a new dialog through.
  for (auto& reply : open) EXPECT_EQ(reply.get().body, "\"/data/a.swc\"");
  EXPECT_EQ(call(handler, "dialog:open", json::object()).body, "\"/data/a.swc\"");
}

}  // namespace
}  // namespace selvane::shell
