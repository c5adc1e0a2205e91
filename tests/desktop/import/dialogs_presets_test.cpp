// The chooser commands and preset files, with dialogs answered by a double.
#include <gtest/gtest.h>

#include "../import_test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Answers every kind of dialog from fields the test sets; records the last request.
class AnswerDialogs : public desktop::Dialogs {
 public:
  // Answer of save_file, open_file and pick_folder; an empty optional stands for a cancel, and
  // each case of the chooser test resets it before its first call.
  std::optional<std::string> single;
  // Answer of open_files and pick_folders, with the same meaning of empty as `single`.
  std::optional<std::vector<std::string>> many;
  // When set, record throws after it has stored the request, so a command meets a failing dialog
  // channel while the test can still check what was asked.
  bool closes = false;
  // Kind of the last dialog asked ("save", "open", "open many", "folder" or "folders"); a test
  // clears it to tell whether a later call showed any dialog.
  std::string asked_kind;
  std::string asked_name;
  std::vector<desktop::FileFilter> asked_filters;

  std::optional<std::string> save_file(const std::string&, const std::string& default_name,
                                       const std::vector<desktop::FileFilter>& filters) override {
    return ask_single("save", default_name, filters);
  }
  std::optional<std::string> open_file(const std::string&,
                                       const std::vector<desktop::FileFilter>& filters) override {
    return ask_single("open", "", filters);
  }
  std::optional<std::vector<std::string>> open_files(
      const std::string&, const std::vector<desktop::FileFilter>& filters) override {
    return ask_many("open many", filters);
  }
  std::optional<std::string> pick_folder(const std::string&) override { return ask_single("folder", "", {}); }
  std::optional<std::vector<std::string>> pick_folders(const std::string&) override {
    return ask_many("folders", {});
  }

 private:
  // Records the request and then answers `single`, so a throw from record leaves the answer
  // unused.
  std::optional<std::string> ask_single(const char* kind, const std::string& name,
                                        const std::vector<desktop::FileFilter>& filters) {
    record(kind, name, filters);
    return single;
  }
  std::optional<std::vector<std::string>> ask_many(const char* kind,
                                                   const std::vector<desktop::FileFilter>& filters) {
    record(kind, "", filters);
    return many;
  }
  // Stores kind, name and filters before the throw so that even a closed channel leaves the
  // request checkable.
  void record(const char* kind, const std::string& name, const std::vector<desktop::FileFilter>& filters) {
    asked_kind = kind;
    asked_name = name;
    asked_filters = filters;
    if (closes) throw std::runtime_error("dialog channel closed");
  }
};

class DialogsPresets : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The state's dialogs are answers_, so each command in these tests sees the fields the test
    // set just before it.
    state_ = std::make_unique<AppState>(objects_.view(answers_));
  }
  // Joins each filter as name, colon, then its extensions without separators: one filter "SWC
  // files" with extension "swc" gives "SWC files:swc", and no filters give "".
  std::string filter_text() const {
    std::string text;
    for (const auto& f : answers_.asked_filters) {
      text += f.name + ":";
      for (const auto& e : f.extensions) text += e;
    }
    return text;
  }
  AnswerDialogs answers_;
};

TEST_F(DialogsPresets, ChoosersAnswerPathsNullOrEmptyLists) {
  struct Case {
    const char* command;
    const char* kind;
    const char* filter;
    // Body text of the reply: "null" for four commands, "[]" for select_multiple_directories.
    const char* cancelled;  // the answer when the user cancels
  };
  const Case cases[] = {
      {"select_swc_file", "open", "SWC files:swc", "null"},
      {"select_csv_file", "open", "CSV files:csv", "null"},
      {"select_directory", "folder", "", "null"},
      {"select_swc_files", "open many", "SWC files:swc", "null"},
      {"select_multiple_directories", "folders", "", "[]"},
  };
  // Characters outside the Basic Multilingual Plane stay; bytes that are not UTF-8 become U+FFFD.
  const std::string chosen = "/data/\xF0\x9F\xA7\xA0 cells/x\xff.swc";
  const std::string shown = "/data/\xF0\x9F\xA7\xA0 cells/x\xEF\xBF\xBD.swc";
  for (const Case& c : cases) {
    // "open many" and "folders" are the kinds answered from `many`; the others are answered from
    // `single`.
    const bool many =
        std::string(c.kind).find("many") != std::string::npos || std::string(c.kind) == "folders";
    // Both answers empty, so the first call of each case is a cancel.
    answers_.single.reset();
    answers_.many.reset();
    EXPECT_EQ(call_command(*state_, c.command, json::object()).body, c.cancelled) << c.command;
    EXPECT_EQ(answers_.asked_kind, c.kind);
    EXPECT_EQ(filter_text(), c.filter) << c.command;
    if (many) {
      // The second entry is a file URL and comes back unchanged in the list, unlike in the preset
      // commands, which refuse URLs.
      answers_.many = std::vector<std::string>{chosen, "file:///b/c.swc"};
      EXPECT_EQ(expect_answer(*state_, c.command, json::object()), json({shown, "file:///b/c.swc"}))
          << c.command;
    } else {
      answers_.single = chosen;
      EXPECT_EQ(expect_answer(*state_, c.command, json::object()), json(shown)) << c.command;
    }
    // Reset right after the closed-channel call so the next case is answered normally.
    answers_.closes = true;
    EXPECT_EQ(expect_error(*state_, c.command, json::object()), "channel closed") << c.command;
    answers_.closes = false;
  }
}

TEST_F(DialogsPresets, SavingAddsJsonWhereNoExtensionIsAndReplacesWhole) {
  struct Case {
    const char* typed;
    const char* written;
  };
  // An extension already typed stays, even ".txt" or a bare trailing dot; a name that is only
  // ".json" counts as having none, so it becomes ".json.json".
  const Case cases[] = {
      {"fig", "fig.json"}, {"fig.txt", "fig.txt"}, {"fig.", "fig."}, {".json", ".json.json"}};
  for (const Case& c : cases) {
    answers_.single = (temp_ / "presets" / c.typed).string();
    const json answer = expect_answer(*state_, "save_preset_file", {{"content", "{\n  \"a\": 1\n}"}});
    EXPECT_EQ(answer, (temp_ / "presets" / c.written).string());
    EXPECT_EQ(read_text(temp_ / "presets" / c.written), "{\n  \"a\": 1\n}");
    EXPECT_EQ(answers_.asked_kind, "save");
    // Without `defaultName` the dialog proposes selvane-preset.json.
    EXPECT_EQ(answers_.asked_name, "selvane-preset.json");
    EXPECT_EQ(filter_text(), "JSON files:json");
  }
  // Saving over a preset replaces it whole; the name proposed is the page's, also an empty one.
  answers_.single = (temp_ / "presets" / "fig.json").string();
  EXPECT_EQ(expect_answer(*state_, "save_preset_file", {{"content", "x"}, {"defaultName", "figure.json"}}),
            (temp_ / "presets" / "fig.json").string());
  EXPECT_EQ(read_text(temp_ / "presets" / "fig.json"), "x");
  EXPECT_EQ(answers_.asked_name, "figure.json");
  // "fig" where fig.json exists: this dialog did not ask about fig.json, so it is not replaced.
  answers_.single = (temp_ / "presets" / "fig").string();
  EXPECT_EQ(expect_error(*state_, "save_preset_file", {{"content", "y"}}),
            "Not saved: " + (temp_ / "presets" / "fig.json").string() +
                " already exists, and the dialog did not ask whether to replace it");
  EXPECT_EQ(read_text(temp_ / "presets" / "fig.json"), "x");
  answers_.single = (temp_ / "presets" / "fig.json").string();
  expect_answer(*state_, "save_preset_file", {{"content", "x"}, {"defaultName", ""}});
  EXPECT_EQ(answers_.asked_name, "");

  // Refusals: a URL, a parent that cannot be made (a file stands in its way), a folder in the place of
  // the file; the old preset stays.
  answers_.single = "file:///tmp/fig.json";
  EXPECT_EQ(expect_error(*state_, "save_preset_file", {{"content", "x"}}), "URL paths not supported");
  // The parent fig.json is a file, so its directory cannot be made.
  answers_.single = (temp_ / "presets" / "fig.json" / "inner.json").string();
  EXPECT_TRUE(expect_error(*state_, "save_preset_file", {{"content", "y"}})
                  .starts_with("Failed to create directory: "));
  // A directory named taken.json stands where the file would be written, so the write fails.
  fs::create_directories(temp_ / "presets" / "taken.json");
  answers_.single = (temp_ / "presets" / "taken.json").string();
  EXPECT_TRUE(expect_error(*state_, "save_preset_file", {{"content", "y"}})
                  .starts_with("Failed to write preset file: "));
  EXPECT_EQ(read_text(temp_ / "presets" / "fig.json"), "x");
  // A cancelled save answers null and writes nothing.
  answers_.single.reset();
  EXPECT_EQ(call_command(*state_, "save_preset_file", {{"content", "x"}}).body, "null");
  // Cleared so the next check shows that the missing `content` is refused before any dialog is
  // asked.
  answers_.asked_kind.clear();
  EXPECT_EQ(
      expect_error(*state_, "save_preset_file", json::object()),
      "invalid args `content` for command `save_preset_file`: command save_preset_file missing required key "
      "content");
  EXPECT_EQ(answers_.asked_kind, "");  // no dialog was shown for the refused call
}

TEST_F(DialogsPresets, LoadingAnswersTheTextUnchanged) {
  // The content is UTF-8 text, and the load must answer it byte for byte.
  write_text(temp_ / "p.json", "{\"plot\": \"\xC3\xA9\"}");
  write_text(temp_ / "empty.json", "");
  // Bytes that are not UTF-8 make the load fail instead of being replaced, unlike the chooser
  // paths.
  write_text(temp_ / "bytes.json", "\xff\xfe");
  answers_.single = (temp_ / "p.json").string();
  EXPECT_EQ(expect_answer(*state_, "load_preset_file", json::object()), "{\"plot\": \"\xC3\xA9\"}");
  EXPECT_EQ(filter_text(), "JSON files:json");
  answers_.single = (temp_ / "empty.json").string();
  EXPECT_EQ(expect_answer(*state_, "load_preset_file", json::object()), "");
  answers_.single = (temp_ / "bytes.json").string();
  EXPECT_EQ(expect_error(*state_, "load_preset_file", json::object()),
            "Failed to read preset file: stream did not contain valid UTF-8");
  // A missing file gives the read-failure prefix; the rest of the message is not checked.
  answers_.single = (temp_ / "missing.json").string();
  EXPECT_TRUE(
      expect_error(*state_, "load_preset_file", json::object()).starts_with("Failed to read preset file: "));
  // A URL is refused for loading as it is for saving.
  answers_.single = "file:///p.json";
  EXPECT_EQ(expect_error(*state_, "load_preset_file", json::object()), "URL paths not supported");
  answers_.single.reset();
  EXPECT_EQ(call_command(*state_, "load_preset_file", json::object()).body, "null");
}

}  // namespace
}  // namespace selvane::desktop::testing
