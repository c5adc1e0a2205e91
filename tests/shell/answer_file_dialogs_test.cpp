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
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("selvane-answers-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "answers.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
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
  EXPECT_EQ(dialogs.open_files("Select SWC files", swc), (std::vector<std::string>{"/d/one"}));
  EXPECT_EQ(read(), R"(["/tmp/out.png",[],["/x",3],"/f"])");
  EXPECT_EQ(dialogs.save_file("Save image", "neuron.png", {}), "/tmp/out.png");
  EXPECT_EQ(dialogs.open_files("Select SWC files", swc), std::nullopt);  // an empty choice
  EXPECT_EQ(dialogs.pick_folders("x"), std::nullopt);                    // not all texts
  EXPECT_EQ(dialogs.open_files("x", swc), (std::vector<std::string>{"/f"}));
  EXPECT_EQ(dialogs.open_file("x", swc), std::nullopt);  // queue empty
  EXPECT_EQ(read(), "[]");
}

TEST_F(AnswerFileTest, MissingOrBrokenFileCancels) {
  AnswerFileDialogs none(std::nullopt);
  EXPECT_EQ(none.open_file("x", {}), std::nullopt);
  AnswerFileDialogs missing(dir_ / "absent.json");
  EXPECT_EQ(missing.pick_folder("x"), std::nullopt);
  write("{not json");
  AnswerFileDialogs broken(file_);
  EXPECT_EQ(broken.save_file("x", "y", {}), std::nullopt);
  EXPECT_EQ(read(), "{not json");  // left as it was
  write("[42, \"/ok\"]");
  EXPECT_EQ(broken.open_file("x", {}), std::nullopt);  // a number is no path; it is still used up
  EXPECT_EQ(broken.open_file("x", {}), "/ok");
}

}  // namespace
}  // namespace selvane::shell
