/*
 * Checks that each MorphologyError factory gives a display text of a fixed kind prefix, a colon
 * and a space, then the message it was given, unchanged.
 */
#include "morphology/error.h"

#include <gtest/gtest.h>

namespace selvane::morphology {
namespace {

TEST(MorphologyError, DisplayTexts) {
  EXPECT_EQ(MorphologyError::io("No such file or directory (os error 2)").display(),
            "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(MorphologyError::parse("x").display(), "Parse error: x");
  EXPECT_EQ(MorphologyError::structure("y").display(), "Structure error: y");
  EXPECT_EQ(MorphologyError::validation("z").display(), "Validation error: z");
}

}  // namespace
}  // namespace selvane::morphology
