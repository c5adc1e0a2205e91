#include "shell/process_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace selvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The dialog process is played by a small script in place of `selvane --file-dialog` (the real GTK
// chooser is driven in the real window by tests/e2e/window_locks.test.mjs): it keeps each request it
// reads and prints the next answer of a queue, or, for the answer "wait", waits until the program
// closes its control pipe and answers a cancel, as the chooser does.
class ProcessDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("selvane-process-dialogs-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    script_ = dir_ / "dialog.sh";
    std::ofstream(script_)
        << "#!/bin/sh\n"
           "[ \"$1\" = --file-dialog ] || exit 9\n"
           "n=$(ls "
        << dir_.string()
        << "/requests | wc -l)\n"
           "cat > "
        << dir_.string()
        << "/requests/$n.json\n"
           "answer=$(sed -n \"$((n + 1))p\" "
        << dir_.string()
        << "/answers)\n"
           "if [ \"$answer\" = wait ]; then cat <&3; echo null; else echo \"$answer\"; fi\n";
    ::chmod(script_.c_str(), 0755);
    fs::create_directories(dir_ / "requests");
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void answers(const std::string& lines) { std::ofstream(dir_ / "answers") << lines; }
  nlohmann::json request(int n) {
    std::ifstream in(dir_ / "requests" / (std::to_string(n) + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }
  fs::path dir_;
  fs::path script_;
  std::string old_home_;
};

// Each dialog starts where the last one of its kind of file ended, else in the user's home: never in
// the program's working folder.
TEST_F(ProcessDialogsTest, DialogsStartInTheLastFolderOfTheirKindElseHome) {
  const std::string data = (dir_ / "data").string();
  fs::create_directories(dir_ / "data" / "cells");
  fs::create_directories(dir_ / "data" / "runs" / "r1");
  answers("[\"" + data + "/cells/a.swc\"]\n" + "[\"" + data + "/cells/b.swc\",\"" + data +
          "/cells/c.swc\"]\n" + "null\n" + "[\"" + data + "/runs/r1\"]\n" + "null\n" + "[\"" + data +
          "/fig.json\"]\n");
  ProcessDialogs dialogs(script_);
  const std::string home = (dir_ / "home").string();
  const std::vector<desktop::FileFilter> swc{{"SWC files", {"swc"}}};
  EXPECT_EQ(dialogs.open_file("", swc), data + "/cells/a.swc");
  EXPECT_EQ(dialogs.open_files("", swc),
            (std::vector<std::string>{data + "/cells/b.swc", data + "/cells/c.swc"}));
  EXPECT_EQ(dialogs.open_file("", {{"CSV files", {"csv"}}}), std::nullopt);
  EXPECT_EQ(dialogs.pick_folder(""), data + "/runs/r1");
  EXPECT_EQ(dialogs.pick_folders(""), std::nullopt);
  EXPECT_EQ(dialogs
                .save_file_with_extension("", "selvane-preset.json", {{"JSON files", {"json"}}}, "json",
                                          desktop::ExtensionRule::unless_present)
                .value(),
            std::optional<std::string>(data + "/fig.json"));

  EXPECT_EQ(request(0)["startFolder"], home);
  EXPECT_EQ(request(0)["kind"], "open_file");
  EXPECT_EQ(request(1)["startFolder"], data + "/cells");
  EXPECT_EQ(request(1)["kind"], "open_files");
  EXPECT_EQ(request(2)["startFolder"], home) << "CSV files are another kind";
  EXPECT_EQ(request(3)["startFolder"], home);
  EXPECT_EQ(request(4)["startFolder"], data + "/runs") << "beside the folder chosen last";
  EXPECT_EQ(request(5)["defaultName"], "selvane-preset.json");
  EXPECT_EQ(request(5)["ensureExtension"], "json");
  EXPECT_EQ(request(5)["extensionRule"], "unless_present");
  EXPECT_EQ(request(5)["filters"][0]["extensions"][0], "json");
}

// A folder deleted after its dialog was answered is no starting folder: the next dialog of its kind
// starts in the user's home.
TEST_F(ProcessDialogsTest, DeletedLastFolderGivesWayToHome) {
  const fs::path cells = dir_ / "cells";
  fs::create_directories(cells);
  answers("[\"" + (cells / "a.swc").string() + "\"]\nnull\nnull\n");
  ProcessDialogs dialogs(script_);
  const std::vector<desktop::FileFilter> swc{{"SWC files", {"swc"}}};
  EXPECT_EQ(dialogs.open_file("", swc), (cells / "a.swc").string());
  EXPECT_EQ(dialogs.open_file("", swc), std::nullopt);
  fs::remove_all(cells);
  EXPECT_EQ(dialogs.open_file("", swc), std::nullopt);
  EXPECT_EQ(request(1)["startFolder"], cells.string());
  EXPECT_EQ(request(2)["startFolder"], (dir_ / "home").string());
}

// The window closed while a dialog was open: the dialog is cancelled and the waiting command goes on;
// later dialogs are cancelled at once.
TEST_F(ProcessDialogsTest, ShutdownCancelsTheOpenDialog) {
  answers("wait\n");
  ProcessDialogs dialogs(script_);
  auto waiting = std::async(std::launch::async, [&] { return dialogs.open_file("", {}); });
  while (!fs::exists(dir_ / "requests" / "0.json")) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  dialogs.shutdown();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(dialogs.pick_folder(""), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "requests" / "1.json"));
}

}  // namespace
}  // namespace selvane::shell

namespace selvane::shell {
namespace {

// The dialog process reads the request as the program wrote it, the rule of the extension included.
TEST(FileDialogRequestText, ReadsBackAsWritten) {
  const FileDialogRequest request{FileDialogKind::save_file,
                                  "Save image",
                                  "hexplot.png",
                                  "png",
                                  {{"PNG Image", {"png"}}},
                                  "/data",
                                  desktop::ExtensionRule::unless_present};
  const auto read = file_dialog_request_from_json(to_json(request).dump());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->kind, FileDialogKind::save_file);
  EXPECT_EQ(read->default_name, "hexplot.png");
  EXPECT_EQ(read->ensure_extension, "png");
  EXPECT_EQ(read->start_folder, "/data");
  EXPECT_EQ(read->extension_rule, desktop::ExtensionRule::unless_present);
  nlohmann::json text = to_json(request);
  text.erase("extensionRule");  // a request without the rule completes only a name without extension
  EXPECT_EQ(file_dialog_request_from_json(text.dump())->extension_rule, desktop::ExtensionRule::if_missing);
  text["extensionRule"] = "sometimes";
  EXPECT_EQ(file_dialog_request_from_json(text.dump()), std::nullopt);
}

}  // namespace
}  // namespace selvane::shell
