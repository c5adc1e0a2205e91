/*
 * Tests AnswerFileDialogs, which answers file dialogs from a JSON array in a file instead of
 * showing them. Each call takes the first entry and writes the remaining array back to the file.
 * Null, an empty list, an entry of the wrong type, a missing or unparsable file, and an exhausted
 * queue all cancel the dialog. Each test works in its own temporary directory.
 */
#include "shell/answer_file_dialogs.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace selvane::shell {
namespace {

namespace fs = std::filesystem;

class AnswerFileTest : public ::testing::Test {
 protected:
  // The process id and the test name keep concurrent runs and different tests from sharing a
  // directory. TearDown removes the directory with everything inside it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("selvane-answers-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "answers.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary, so the text is flushed and the file closed before write returns.
  void write(const std::string& text) { std::ofstream(file_) << text; }
  std::string read() {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(AnswerFileTest, AnswersAreTakenInOrderAndRemoved) {
  write(R"(["/tmp/a.swc", null, ["/d/1", "/d/2"], "/d/one", "/tmp/out.png", [], ["/x", 3], "/f"])");
  AnswerFileDialogs dialogs(file_);
  const std::vector<desktop::FileFilter> swc{{"SWC files", {"swc"}}};
  EXPECT_EQ(dialogs.open_file("Select SWC file", swc), "/tmp/a.swc");
  EXPECT_EQ(dialogs.pick_folder("Select directory"), std::nullopt);  // null: cancelled
  EXPECT_EQ(dialogs.pick_folders("Select directories"), (std::vector<std::string>{"/d/1", "/d/2"}));
  // A single text answers a multi-file dialog as a one-entry list.
  EXPECT_EQ(dialogs.open_files("Select SWC files", swc), (std::vector<std::string>{"/d/one"}));
  // After four answers the file holds only the rest of the queue, rewritten without spaces.
  EXPECT_EQ(read(), R"(["/tmp/out.png",[],["/x",3],"/f"])");
  EXPECT_EQ(dialogs.save_file("Save image", "neuron.png", {}), "/tmp/out.png");
  EXPECT_EQ(dialogs.open_files("Select SWC files", swc), std::nullopt);  // an empty choice
  // A list holding a non-text entry cancels the dialog but is still consumed, as the next call
  // getting "/f" shows.
  EXPECT_EQ(dialogs.pick_folders("x"), std::nullopt);                    // not all texts
  EXPECT_EQ(dialogs.open_files("x", swc), (std::vector<std::string>{"/f"}));
  EXPECT_EQ(dialogs.open_file("x", swc), std::nullopt);  // queue empty
  EXPECT_EQ(read(), "[]");
}

// Nobody answers a replace question in a headless run: a name that the extension completes into an
// existing file is refused; a name answered as it is, or completed into a free one, is taken.
TEST_F(AnswerFileTest, CompletedNameOfAnExistingFileIsRefused) {
  std::ofstream(dir_ / "hexplot.png") << "plot";
  const std::string d = dir_.string();
  write("[\"" + d + "/hexplot\", \"" + d + "/hexplot.png\", \"" + d + "/other\", \"" + d + "/fig.txt\"]");
  AnswerFileDialogs dialogs(file_);
  const std::vector<desktop::FileFilter> png{{"PNG Image", {"png"}}};
  const auto image = [&] {
    return dialogs.save_file_with_extension("", "hexplot.png", png, "png",
                                            desktop::ExtensionRule::unless_present);
  };
  const desktop::SaveAnswer refused = image();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error(),
      "Not saved: " + d + "/hexplot.png already exists, and the dialog did not ask whether to replace it");
  // The same name answered with the extension already present is taken even though the file
  // exists.
  EXPECT_EQ(image().value(), std::optional<std::string>(d + "/hexplot.png"));
  // "/other" gets .png appended and names a free file, so it is taken.
  EXPECT_EQ(image().value(), std::optional<std::string>(d + "/other.png"));
  EXPECT_EQ(
      dialogs.save_file_with_extension("", "p.json", {}, "json", desktop::ExtensionRule::if_missing).value(),
      std::optional<std::string>(d + "/fig.txt"));
  EXPECT_EQ(image().value(), std::optional<std::string>());  // queue empty: cancelled
}

TEST_F(AnswerFileTest, MissingOrBrokenFileCancels) {
  // Without a path every dialog is cancelled.
  AnswerFileDialogs none(std::nullopt);
  EXPECT_EQ(none.open_file("x", {}), std::nullopt);
  AnswerFileDialogs missing(dir_ / "absent.json");
  EXPECT_EQ(missing.pick_folder("x"), std::nullopt);
  write("{not json");
  AnswerFileDialogs broken(file_);
  EXPECT_EQ(broken.save_file("x", "y", {}), std::nullopt);
  EXPECT_EQ(read(), "{not json");  // left as it was
  // The same object reads the file again on each call, so answers written after construction take
  // effect.
  write("[42, \"/ok\"]");
  EXPECT_EQ(broken.open_file("x", {}), std::nullopt);  // a number is no path; it is still used up
  EXPECT_EQ(broken.open_file("x", {}), "/ok");
}

}  // namespace
}  // namespace selvane::shell
