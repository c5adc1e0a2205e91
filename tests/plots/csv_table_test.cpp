/*
 * Tests reading eigenvalue tables from CSV text and from files. Columns are found by their exact
 * header names eigenvalue_1 to eigenvalue_3, in any order. Every other column goes into each row's
 * metadata map. Failures come back as text in the expected's error, and the cases pin that wording
 * exactly, including record, line, field and byte positions.
 */
#include "plots/csv_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace selvane::plots {
namespace {

// A thin wrapper so each case reads as a call on a literal table.
std::expected<std::vector<EigenSample>, std::string> table(std::string_view text) {
  return parse_eigenvalue_csv(text);
}

TEST(EigenvalueCsv, ColumnsByNameWithMetadataBeside) {
  // The header lists the eigenvalue columns out of order. The CRLF blank line yields no row, so
  // three data lines give two rows. Of the two "region" columns the later value, CA3, is kept. A
  // quoted field may hold doubled quotes and a newline, and inf and NaN parse as numbers.
  const auto rows = table(
      "species,eigenvalue_3,eigenvalue_1,eigenvalue_2,region,region\r\n"
      "mouse,0.1,0.6,0.3,CA1,CA3\r\n"
      "\r\n"
      "\"rat, \"\"wild\"\"\",-1e-2,inf,NaN,\"multi\nline\",x\n");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].eigenvalue1, 0.6);
  EXPECT_EQ((*rows)[0].eigenvalue2, 0.3);
  EXPECT_EQ((*rows)[0].eigenvalue3, 0.1);
  EXPECT_EQ((*rows)[0].metadata,
            (std::map<std::string, std::string>{{"species", "mouse"}, {"region", "CA3"}}));
  EXPECT_EQ((*rows)[1].metadata.at("species"), "rat, \"wild\"");
  EXPECT_TRUE(std::isinf((*rows)[1].eigenvalue1));
  EXPECT_TRUE(std::isnan((*rows)[1].eigenvalue2));
  EXPECT_EQ((*rows)[1].eigenvalue3, -0.01);

  // A byte-order mark and a quoted header name; a header-only table has no rows.
  const auto marked = table("\xEF\xBB\xBF\"eigenvalue_1\",eigenvalue_2,eigenvalue_3\n1,2,3");
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(marked->size(), 1u);
  EXPECT_TRUE(table("eigenvalue_1,eigenvalue_2,eigenvalue_3\n")->empty());
  // The first of two same-named eigenvalue columns is the one read.
  EXPECT_EQ(table("eigenvalue_1,eigenvalue_2,eigenvalue_3,eigenvalue_1\n1,2,3,9\n")->at(0).eigenvalue1, 1);
}

TEST(EigenvalueCsv, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "Missing eigenvalue_1"},
      {"Eigenvalue_1,eigenvalue_2,eigenvalue_3\n1,2,3\n", "Missing eigenvalue_1"},
      {"eigenvalue_1 ,eigenvalue_2,eigenvalue_3\n", "Missing eigenvalue_1"},
      {"eigenvalue_1,x,y\n", "Missing eigenvalue_2"},
      {"eigenvalue_1,eigenvalue_2,y\n", "Missing eigenvalue_3"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3\n1.5,abc,2\n", "invalid float literal"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3\n1.5, 2,2\n", "invalid float literal"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3\n1.5,,2\n", "cannot parse float from empty string"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3\n1,2,3\n\n4,5,6,7\n",
       "CSV error: record 2 (line: 4, byte: 46): found record with 4 fields, but the previous record has 3 "
       "fields"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3,note\r\n1,2,3,\"a\nb\"\r\n1,2\r\n",
       "CSV error: record 2 (line: 4, byte: 58): found record with 2 fields, but the previous record has 4 "
       "fields"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3,note\n1,2,3,ok\n1,2,3,b\xC3(d\n",
       "CSV parse error: record 2 (line 3, field: 3, byte: 53): invalid utf-8: invalid UTF-8 in field 3 near "
       "byte "
       "index 1"},
      {"eigenvalue_1,eigenvalue_2,eigenvalue_3,n\xFFote\n",
       "CSV parse error: record 0 (line 1, field: 3, byte: 0): invalid utf-8: invalid UTF-8 in field 3 near "
       "byte "
       "index 1"},
  };
  for (const Case& c : cases) {
    const auto result = table(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

// The process id in the directory name keeps concurrent runs apart. The OS errors are reported as
// their message followed by the error number.
TEST(EigenvalueCsv, FileReadingAndItsOperatingSystemError) {
  const auto dir = std::filesystem::temp_directory_path() / ("selvane-csv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "t.csv") << "eigenvalue_1,eigenvalue_2,eigenvalue_3\n3,2,1\n";
  EXPECT_EQ(load_eigenvalue_csv(dir / "t.csv")->size(), 1u);
  EXPECT_EQ(load_eigenvalue_csv(dir / "missing.csv").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(load_eigenvalue_csv(dir).error(), "Is a directory (os error 21)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace selvane::plots
