#include "util/atomic_write.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace selvane::util {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "selvane-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  int entries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
};

// Through a link the file it names is rewritten, the link stays a link, the file keeps its
// permission bits, and no temporary file is left beside it.
TEST_F(AtomicWrite, ReplacesTheLinkedFileAndKeepsItsMode) {
  const fs::path file = dir_ / "cell.swc";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const fs::path link = dir_ / "link.swc";
  fs::create_symlink(file, link);

  ASSERT_TRUE(write_file_atomically(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(file), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), 2);
}

TEST_F(AtomicWrite, FailureKeepsTheOldContentAndLeavesNoTemporaryFile) {
  EXPECT_EQ(write_file_atomically(dir_ / "no" / "such" / "x.txt", "x").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(write_file_atomically(dir_, "x").error(), "Is a directory (os error 21)");

  const fs::path file = dir_ / "keep.txt";
  ASSERT_TRUE(write_file_atomically(file, "kept"));
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {  // root ignores folder permissions
    EXPECT_EQ(write_file_atomically(file, "lost").error(), "Permission denied (os error 13)");
  }
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read(file), "kept");
  EXPECT_EQ(entries(), 1);
}

// Renaming over a FIFO or a device node would replace it with a regular file: such targets, also
// behind a link, are refused and stay what they were.
TEST_F(AtomicWrite, TargetsThatAreNotRegularFilesAreRefused) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir_ / "link-to-fifo";
  fs::create_symlink(fifo, link);
  std::vector<fs::path> targets = {fifo, link};
  const fs::path device = dir_ / "null-device";
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) targets.push_back(device);
  for (const fs::path& target : targets) {
    auto written = write_file_atomically(target, "x");
    ASSERT_FALSE(written) << target;
    EXPECT_EQ(written.error(), target.string() + " is not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
  if (targets.size() == 3) EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(entries(), static_cast<int>(targets.size()));
}

// The system reads a path only up to a NUL: "keep.txt\0/../other" would replace keep.txt.
TEST_F(AtomicWrite, APathHoldingANulIsRefused) {
  const fs::path file = dir_ / "keep.txt";
  ASSERT_TRUE(write_file_atomically(file, "kept"));
  const fs::path cut = file.string() + std::string("\0/../other", 10);
  EXPECT_EQ(write_file_atomically(cut, "lost").error(), "path holds a NUL character");
  EXPECT_EQ(read(file), "kept");
  EXPECT_EQ(entries(), 1);
}

}  // namespace
}  // namespace selvane::util

namespace selvane::util {
namespace {

// A write killed before its rename (kill -9 during "Move and Save") left ".<name>.<pid>-<n>-<hex>.tmp"
// beside the file; the next write of that file removes it once its process is gone, and leaves the
// temporaries of living processes and of other files alone.
TEST_F(AtomicWrite, TheNextWriteRemovesTheStaleTemporaryOfADeadProcess) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto temporary = [&](const std::string& name, long pid) {
    const fs::path path = dir_ / ("." + name + "." + std::to_string(pid) + "-3-9f2c.tmp");
    std::ofstream(path) << "half a file";
    return path;
  };
  const fs::path stale = temporary("cell.swc", dead);
  const fs::path living = temporary("cell.swc", ::getppid());
  const fs::path other_file = temporary("other.swc", dead);
  const fs::path not_ours = dir_ / (".cell.swc." + std::to_string(dead) + "-x.tmp");
  std::ofstream(not_ours) << "someone else's";

  ASSERT_TRUE(write_file_atomically(dir_ / "cell.swc", "new"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(living));
  EXPECT_TRUE(fs::exists(other_file));
  EXPECT_TRUE(fs::exists(not_ours));
  EXPECT_EQ(read(dir_ / "cell.swc"), "new");
}

}  // namespace
}  // namespace selvane::util
