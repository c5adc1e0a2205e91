/*
 * Splits text into CSV records with one cursor over the whole input, then builds eigenvalue
 * samples from them. CsvReader::next skips blank lines, reads one record character by character,
 * and checks it for the first record's field count and for valid UTF-8. The line and record
 * counters persist between calls, so error positions stay exact. parse_eigenvalue_csv treats the
 * first record as the header and reads each later record into one sample.
 */
#include "plots/csv_table.h"

#include <algorithm>

#include <fmt/format.h>

#include "morphology/swc.h"
#include "util/regular_file.h"

namespace selvane::plots {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 prefix of `bytes`, or none when all of it is valid.
std::optional<std::size_t> invalid_utf8_at(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // Follows the UTF-8 standard: invalid lead bytes are rejected, and narrowing the second byte's
    // range after E0, ED, F0 and F4 rules out overlong forms, surrogates and values above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the field counts as invalid at its lead byte.
    if (i + width > n) return i;
    if (at(i + 1) < lo || at(i + 1) > hi) return i;
    for (std::size_t k = 2; k < width; ++k) {
      if (!is_continuation(at(i + k))) return i;
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // Skipping the mark only moves the cursor, so the byte offsets in positions still count its
  // three bytes.
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

std::expected<std::optional<CsvRecord>, std::string> CsvReader::next() {
  const std::size_t n = text_.size();
  // A line end: CRLF counts once, a lone CR or LF once each.
  auto take_line_end = [&] {
    if (text_[at_] == '\r' && at_ + 1 < n && text_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++line_;
  };
  while (at_ < n && (text_[at_] == '\r' || text_[at_] == '\n')) take_line_end();
  if (at_ >= n) return std::optional<CsvRecord>{};

  CsvRecord record;
  record.position = {record_++, line_, static_cast<std::uint64_t>(at_)};
  std::string field;
  bool quoted = false;
  for (;;) {
    if (at_ >= n) {
      record.fields.push_back(std::move(field));
      break;
    }
    const char c = text_[at_];
    if (quoted) {
      if (c == '"') {
        if (at_ + 1 < n && text_[at_ + 1] == '"') {
          field += '"';
          at_ += 2;
        } else {
          quoted = false;
          ++at_;
        }
        continue;
      }
      // A line break inside quotes stays in the field but advances the line count. For CRLF only
      // the LF counts, so the count moves once.
      if (c == '\n' || (c == '\r' && !(at_ + 1 < n && text_[at_ + 1] == '\n'))) ++line_;
      field += c;
      ++at_;
      continue;
    }
    // A quote opens quoting only at the start of a field; anywhere else it is kept as text. Text
    // after a closing quote joins the same field, so "ab"c reads as abc.
    if (c == '"' && field.empty()) {
      quoted = true;
      ++at_;
      continue;
    }
    if (c == ',') {
      record.fields.push_back(std::move(field));
      field.clear();
      ++at_;
      continue;
    }
    // An unquoted line end closes the record. Reaching the end of input does the same above, so a
    // last line without a break still yields its record.
    if (c == '\r' || c == '\n') {
      record.fields.push_back(std::move(field));
      take_line_end();
      break;
    }
    field += c;
    ++at_;
  }

  const CsvPosition& p = record.position;
  // The first record, the header, sets the count that every later record must match.
  if (!field_count_) {
    field_count_ = record.fields.size();
  } else if (record.fields.size() != *field_count_) {
    return std::unexpected(
        fmt::format("CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the "
                    "previous record has {} fields",
                    p.record, p.line, p.byte, record.fields.size(), *field_count_));
  }
  for (std::size_t f = 0; f < record.fields.size(); ++f) {
    if (auto bad = invalid_utf8_at(record.fields[f])) {
      return std::unexpected(fmt::format(
          "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in "
          "field {} near byte index {}",
          p.record, p.line, f, p.byte, f, *bad));
    }
  }
  return std::optional<CsvRecord>(std::move(record));
}

std::expected<std::vector<EigenSample>, std::string> parse_eigenvalue_csv(std::string_view text) {
  CsvReader reader(text);
  auto header = reader.next();
  if (!header) return std::unexpected(header.error());
  // An empty input gives no header, so names is empty and the first lookup reports Missing
  // eigenvalue_1.
  const std::vector<std::string> names = *header ? std::move((*header)->fields) : std::vector<std::string>{};
  std::size_t column[3];
  for (int k = 0; k < 3; ++k) {
    const std::string wanted = fmt::format("eigenvalue_{}", k + 1);
    const auto it = std::find(names.begin(), names.end(), wanted);
    if (it == names.end()) return std::unexpected("Missing " + wanted);
    column[k] = static_cast<std::size_t>(it - names.begin());
  }

  std::vector<EigenSample> rows;
  for (;;) {
    auto record = reader.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) return rows;
    const std::vector<std::string>& fields = (*record)->fields;
    EigenSample sample;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Indexing fields by header position relies on the reader's count check: every record has
      // exactly as many fields as the header.
      if (i != column[0] && i != column[1] && i != column[2]) sample.metadata[names[i]] = fields[i];
    }
    double* values[3] = {&sample.eigenvalue1, &sample.eigenvalue2, &sample.eigenvalue3};
    for (int k = 0; k < 3; ++k) {
      const std::string& text_value = fields[column[k]];
      if (text_value.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
      auto parsed = morphology::parse_swc_float(text_value);
      if (!parsed) return std::unexpected(std::string(parsed.error()));
      *values[k] = *parsed;
    }
    rows.push_back(std::move(sample));
  }
}

std::expected<std::vector<EigenSample>, std::string> load_eigenvalue_csv(const std::filesystem::path& path) {
  auto text = util::read_regular_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_eigenvalue_csv(*text);
}

}  // namespace selvane::plots
