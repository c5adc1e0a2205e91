#pragma once
// Eigenvalue tables: an RFC 4180 reader (comma separator, double-quote quoting with "" for a quote,
// LF / CR / CRLF record ends, empty lines skipped, fields untrimmed, a UTF-8 byte-order mark at the
// start skipped) whose errors name the record, line, byte and field, and the table reader that
// takes one EigenSample per data row from the columns "eigenvalue_1" to "eigenvalue_3".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plots/hexplot.h"

namespace selvane::plots {

// Where a record starts: its number (the header is record 0), its line (from 1) and the offset of
// its first byte in the input (from 0, a byte-order mark included).
struct CsvPosition {
  std::uint64_t record = 0;
  std::uint64_t line = 1;
  std::uint64_t byte = 0;
};

struct CsvRecord {
  CsvPosition position;
  std::vector<std::string> fields;
};

// Reads records one at a time, each checked for the header's (the first record's) field count and
// then for valid UTF-8. Errors: "CSV error: record {} (line: {}, byte: {}): found record with {}
// fields, but the previous record has {} fields" and "CSV parse error: record {} (line {}, field: {},
// byte: {}): invalid utf-8: invalid UTF-8 in field {} near byte index {}".
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // The next record, none at the end.
  std::expected<std::optional<CsvRecord>, std::string> next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t record_ = 0;
  std::optional<std::size_t> field_count_;
};

// The table at `path`: one sample per data row in file order; the other columns become the row's
// metadata (a later column of the same name wins). Errors: the operating system's text,
// "Missing eigenvalue_1" (also for an empty file), "Missing eigenvalue_2", "Missing eigenvalue_3",
// the reader's texts above, "invalid float literal", "cannot parse float from empty string".
std::expected<std::vector<EigenSample>, std::string> load_eigenvalue_csv(const std::filesystem::path& path);
std::expected<std::vector<EigenSample>, std::string> parse_eigenvalue_csv(std::string_view text);

}  // namespace selvane::plots
