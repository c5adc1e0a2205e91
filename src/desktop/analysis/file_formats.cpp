// The point lines of Neurolucida ASC files as one tree, and telling SWC, ASC and JSON files apart.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/analysis/commands.h"
#include "desktop/structures/structure_commands.h"
#include "desktop/structures/tree_records.h"
#include "morphology/asc.h"
#include "morphology/error.h"
#include "morphology/swc.h"
#include "morphology/text_scan.h"
#include "util/ascii.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A FIFO or a device is refused at once instead of waiting for a writer.
m::Result<File> open_for_reading(const std::string& path) {
  auto opened = util::open_regular_file(path);
  if (!opened) return std::unexpected(m::MorphologyError::io(std::move(opened.error())));
  std::FILE* f = ::fdopen(opened->file.get(), "rb");
  if (f == nullptr) return std::unexpected(m::MorphologyError::io(util::os_error_text(errno)));
  opened->file.release();
  return File(f);
}

// The next line without its line feed (and a carriage return before it); none at the end of the
// file. The file's first line loses a byte-order mark. A line that is not valid UTF-8, or a read
// failure, is an Io error.
m::Result<std::optional<std::string>> next_line(std::FILE* f, bool first) {
  std::string line;
  int c = 0;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (std::ferror(f)) return std::unexpected(m::MorphologyError::io(util::os_error_text(errno)));
  if (!any) return std::optional<std::string>();
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  if (first && line.starts_with(m::text_scan::kUtf8ByteOrderMark)) line.erase(0, m::text_scan::kUtf8ByteOrderMark.size());
  if (!m::text_scan::is_valid_utf8(line)) {
    return std::unexpected(m::MorphologyError::io("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>(std::move(line));
}

// The SWC type a header line sets, none for any other line.
std::optional<std::int32_t> header_type(std::string_view trimmed) {
  const std::string lower = util::ascii_lower(trimmed);
  static constexpr std::pair<std::string_view, std::int32_t> kHeaders[] = {
      {"(\"cellbody\"", 1}, {"(\"soma\"", 1},  {"(\"axon\"", 2},
      {"(\"dendrite\"", 3}, {"(\"basal\"", 3}, {"(\"apical\"", 4}};
  for (const auto& [prefix, type] : kHeaders) {
    if (lower.starts_with(prefix)) return type;
  }
  return std::nullopt;
}

// Samples of the point lines in file order. Opening parentheses push the last accepted sample as
// the parent of what follows; closing ones pop it. Accepting a point leaves the stack alone, so
// consecutive points outside a branch all hang from the same parent.
m::Result<std::vector<m::SwcSample>> read_asc_samples(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::vector<m::SwcSample> samples;
  std::vector<std::int32_t> stack{-1};
  std::int32_t next_id = 1;
  std::int32_t type = 3;
  std::uint32_t line_number = 0;
  for (bool first = true;; first = false) {
    auto line = next_line(file->get(), first);
    if (!line) return std::unexpected(line.error());
    if (!*line) break;
    ++line_number;
    const std::string_view trimmed = m::text_scan::trim(**line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (const auto t = header_type(trimmed)) {
      type = *t;
      continue;
    }
    if (trimmed == ")" || trimmed.starts_with("|)")) {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    if (trimmed == "(" || trimmed.starts_with("(|")) {
      if (!samples.empty()) stack.push_back(samples.back().id);
      continue;
    }
    if (auto sample = m::parse_asc_point(trimmed, next_id, type, stack)) {
      // "nan", "inf" and numbers beyond the range of double read as numbers, but no point lies there.
      const std::pair<double, const char*> values[4] = {
          {sample->x, "x"}, {sample->y, "y"}, {sample->z, "z"}, {sample->radius, "diameter"}};
      for (const auto& [value, name] : values) {
        if (std::isfinite(value)) continue;
        const std::string inner =
            m::MorphologyError::parse(fmt::format("{} is not a finite number", name)).display();
        return std::unexpected(m::MorphologyError::parse(
            fmt::format("Error parsing line {}: {} - {}", line_number, trimmed, inner)));
      }
      sample->line = line_number;
      samples.push_back(*sample);
      ++next_id;
    }
  }
  if (samples.empty()) return std::unexpected(m::MorphologyError::parse("No valid points found in ASC file"));
  if (auto error = m::unmeasurable_lengths(samples)) return std::unexpected(std::move(*error));
  return samples;
}

const char* format_by_first_line(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return "Unknown";
  auto line = next_line(file->get(), true);
  if (!line || !*line) return "Unknown";
  const std::string_view trimmed = m::text_scan::trim(**line);
  if (trimmed.empty()) return "Unknown";
  const char c = trimmed.front();
  if (c == '"' || c == '(') return "NeurolucidaAsc";
  if (c == '[' || c == '{') return "Json";
  if (c == '#' || (c >= '0' && c <= '9')) return "Swc";
  return "Unknown";
}

}  // namespace

CommandResult load_asc_structure(CommandContext&, const Args& args) {
  auto samples = read_asc_samples(args.text("ascPath"));
  if (!samples) return std::unexpected("Failed to load ASC file: " + samples.error().display());
  auto tree = m::build_dendrite(std::move(*samples));
  if (!tree) return std::unexpected("Failed to load ASC file: " + tree.error().display());
  return dendrite_answer(*tree);
}

CommandResult detect_file_format(CommandContext&, const Args& args) {
  const std::string path = args.text("filePath");
  // Only ASCII letters fold to the ASCII suffixes compared here.
  const std::string lower = util::ascii_lower(path);
  if (lower.ends_with(".swc")) return answer("Swc");
  if (lower.ends_with(".asc")) return answer("NeurolucidaAsc");
  if (lower.ends_with(".json")) return answer("Json");
  return answer(format_by_first_line(path));
}

}  // namespace selvane::desktop
