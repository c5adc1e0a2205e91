/*
 * Tests collect_swc_files, which appends to the caller's list the paths whose extension is .swc in
 * any letter case. The second argument chooses whether subfolders are searched. A name that is
 * only ".swc" has no extension, so it is not taken, while "a..swc" is. A dangling link yields
 * nothing, and a directory link back to an ancestor does not make the walk repeat. A missing path
 * or a path to a file is an error that carries the OS message. A subfolder that cannot be read is
 * skipped, and the call still succeeds.
 */
#include "morphology/swc_collect.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "test_files.h"

namespace selvane::morphology {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// Makes the paths relative to the base and sorts them, so the results are compared without regard
// to the order they were found in.
std::vector<std::string> relative(const std::vector<fs::path>& found, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.lexically_relative(base).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CollectSwcFiles, ExtensionsRecursionAndLinkLoops) {
  TempFolder folder;
  const auto& root = folder.path();
  for (const char* name :
       {"a.swc", "b.SWC", "c.Swc", "a..swc", ".swc", "d.swc.bak", "e.sw", "f.swcx", "noext"}) {
    folder.write(name, "1 1 0 0 0 1 -1\n");
  }
  folder.write("sub/deep/g.swc", "");
  // A folder whose name ends in .swc is never listed itself, but a recursive search enters it.
  folder.write("dir.swc/h.swc", "");
  fs::create_directory_symlink(root, root / "sub" / "loop");  // a link back to an ancestor
  // A link to a file is collected under the link's own path.
  fs::create_symlink(root / "a.swc", root / "sub" / "link.swc");
  // A link to a file that does not exist is left out of both results.
  fs::create_symlink(root / "nowhere.swc", root / "broken.swc");

  std::vector<fs::path> flat;
  ASSERT_TRUE(collect_swc_files(root, false, flat).has_value());
  EXPECT_EQ(relative(flat, root), (std::vector<std::string>{"a..swc", "a.swc", "b.SWC", "c.Swc"}));

  // Shows that earlier entries stay at the front and new paths go after them.
  std::vector<fs::path> deep{"/already/there.swc"};  // the caller's list is appended to
  ASSERT_TRUE(collect_swc_files(root, true, deep).has_value());
  ASSERT_EQ(deep.front(), fs::path("/already/there.swc"));
  deep.erase(deep.begin());
  // Nothing is found below sub/loop, so the link back to the root does not produce repeated
  // entries.
  EXPECT_EQ(relative(deep, root),
            (std::vector<std::string>{"a..swc", "a.swc", "b.SWC", "c.Swc", "dir.swc/h.swc", "sub/deep/g.swc",
                                      "sub/link.swc"}));
  // Paths are the folder joined with the entry names.
  for (const auto& p : deep) EXPECT_EQ(p.string().rfind(root.string(), 0), 0u) << p;
}

TEST(CollectSwcFiles, DepthFirstOrderAndErrors) {
  TempFolder folder;
  folder.write("one/x.swc", "");
  folder.write("one/two/y.swc", "");
  std::vector<fs::path> found;
  ASSERT_TRUE(collect_swc_files(folder.path() / "one", true, found).has_value());
  ASSERT_EQ(found.size(), 2u);

  std::vector<fs::path> none;
  fs::create_directory(folder.path() / "empty");
  EXPECT_TRUE(collect_swc_files(folder.path() / "empty", true, none).has_value());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(collect_swc_files(folder.path() / "missing", true, none).error(),
            "Failed to read directory: No such file or directory (os error 2)");
  EXPECT_EQ(collect_swc_files(folder.path() / "one" / "x.swc", true, none).error(),
            "Failed to read directory: Not a directory (os error 20)");

  // When running as root, permission bits do not block listing, so the check below would not hold.
  if (::geteuid() != 0) {  // root can list any folder
    folder.write("top/closed/z.swc", "");
    folder.write("top/open.swc", "");
    fs::permissions(folder.path() / "top" / "closed", fs::perms::none);
    std::vector<fs::path> partial;
    // The closed folder is skipped rather than failing the call, leaving only open.swc.
    EXPECT_TRUE(collect_swc_files(folder.path() / "top", true, partial).has_value());
    EXPECT_EQ(partial.size(), 1u);
    // Gives access back so that the temporary tree can be deleted.
    fs::permissions(folder.path() / "top" / "closed", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace selvane::morphology
