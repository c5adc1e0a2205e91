// Every command that reads a file the user named refuses a FIFO at once instead of waiting for a
// writer that never comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "test_support.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

class SpecialFiles : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
    fifo_ = temp_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    AppTest::TearDown();
  }

  // Runs the command on another thread. A reader that waits in open() is let go by opening the FIFO
  // for writing and closing it again (the reader then sees an empty file), so a faulty reader fails
  // this test instead of hanging it.
  Reply run(const std::string& command, json args) {
    auto pending = std::async(std::launch::async, [&] { return call_command(*state_, command, args); });
    while (pending.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
      const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return pending.get();
  }

  fs::path fifo_;
};

TEST_F(SpecialFiles, AFifoIsRefusedBeforeAnythingIsRead) {
  const std::string path = fifo_.string();
  const json config = {{"csvPath", path}, {"title", "t"}, {"width", 100}, {"height", 100}};
  const std::string refusal = path + " is not a regular file";
  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"load_csv_info", {{"csvPath", path}}},
      {"get_interactive_hexplot", {{"config", config}}},
      {"generate_plot", {{"config", config}}},
      {"load_asc_structure", {{"ascPath", path}}},
      {"load_swc_structure", {{"swcPath", path}}},
      {"extract_morphology_features", {{"swcPath", path}}},
  };
  // The table commands answer their failure inside their record, the others as an error.
  for (const auto& c : cases) {
    const Reply reply = run(c.command, c.args);
    EXPECT_NE(reply.body.find(refusal), std::string::npos) << c.command << ": " << reply.body.substr(0, 300);
  }

  // A name without a known extension is told by its first line: a FIFO has none to give.
  const Reply format = run("detect_file_format", {{"filePath", path}});
  EXPECT_TRUE(format.ok);
  EXPECT_EQ(format.body, "\"Unknown\"");

  dialogs_.open_answer = path;
  const Reply preset = run("load_preset_file", json::object());
  EXPECT_FALSE(preset.ok);
  EXPECT_EQ(preset.body, "Failed to read preset file: " + refusal);
}

}  // namespace
}  // namespace selvane::desktop::testing
