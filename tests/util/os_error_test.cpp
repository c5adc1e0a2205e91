/*
 * Checks that os_error_text appends the errno number in parentheses to the system message, whether
 * given a raw errno or a std::error_code.
 */
#include "util/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace selvane::util {
namespace {

TEST(OsErrorText, MessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::generic_category())),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace selvane::util
