#include "util/regular_file.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace selvane::util {
namespace {

namespace fs = std::filesystem;

// The system reads a path only up to a NUL, so "cell.swc\0/../none.swc" would read cell.swc: such a
// path is refused before anything is opened.
TEST(RegularFile, APathHoldingANulIsRefused) {
  std::string pattern = (fs::temp_directory_path() / "selvane-regular-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path file = dir / "cell.swc";
  std::ofstream(file) << "1 1 0 0 0 1 -1\n";
  ASSERT_EQ(read_regular_file(file).value(), "1 1 0 0 0 1 -1\n");

  const fs::path cut = file.string() + std::string("\0/../none.swc", 13);
  EXPECT_EQ(read_regular_file(cut).error(), "path holds a NUL character");
  EXPECT_EQ(open_regular_file(cut).error(), "path holds a NUL character");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace selvane::util
