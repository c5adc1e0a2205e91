#include "morphology/swc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "morphology/sample_index.h"
#include "morphology/text_scan.h"
#include "util/allocator.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace selvane::morphology {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;
// No reconstruction has lines anywhere near this long; a longer line means the file is not SWC text
// (or is a device), and holding it would only grow memory.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// Messages quote at most this many characters of a line.
constexpr std::size_t kQuotedCharacters = 200;

// The line as a message quotes it: whole when short, else its first characters and a note.
std::string quoted_line(std::string_view line) {
  std::size_t characters = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && characters++ == kQuotedCharacters) break;
  }
  if (i == line.size()) return std::string(line);
  return fmt::format("{}... (line of {} bytes, cut)", line.substr(0, i), line.size());
}

// Second stage of the reader: one line of text (without its line end) -> at most one sample. Every
// message names the line, so a fault late in a large file can be found.
class SampleCollector {
 public:
  explicit SampleCollector(std::size_t expected_samples) { samples_.reserve(expected_samples); }

  // Fails with the error that ends the reading.
  std::optional<MorphologyError> add_line(std::string_view raw) {
    ++line_number_;
    // Files saved by some editors and tools begin with a UTF-8 byte-order mark; it is no part of the text.
    if (line_number_ == 1 && raw.starts_with(text_scan::kUtf8ByteOrderMark)) {
      raw.remove_prefix(text_scan::kUtf8ByteOrderMark.size());
    }
    if (!text_scan::is_valid_utf8(raw)) return MorphologyError::io("stream did not contain valid UTF-8");
    const std::string_view line = text_scan::trim(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;

    std::string_view fields[7];
    const std::size_t count =
        text_scan::split_whitespace(line, [&, k = std::size_t{0}](std::string_view f) mutable {
          if (k < 7) fields[k] = f;
          ++k;
        });
    if (count != 7) {
      // The outer message quotes the line already.
      return line_error(line, fmt::format("Invalid SWC line format. Expected 7 fields, got {}", count));
    }

    SwcSample s;
    s.line = static_cast<std::uint32_t>(line_number_);
    // Converted in field order; the first failure is the one reported.
    auto id = parse_swc_int(fields[0]);
    if (!id) return line_error(line, id.error());
    auto type = parse_swc_int(fields[1]);
    if (!type) return line_error(line, type.error());
    double* coordinates[4] = {&s.x, &s.y, &s.z, &s.radius};
    static constexpr const char* kNames[4] = {"x", "y", "z", "radius"};
    for (int k = 0; k < 4; ++k) {
      auto v = parse_swc_float(fields[2 + k]);
      if (!v) return line_error(line, v.error());
      // "nan", "inf" and numbers beyond the range of double read as numbers, but no point lies there.
      if (!std::isfinite(*v)) return line_error(line, fmt::format("{} is not a finite number", kNames[k]));
      *coordinates[k] = *v;
    }
    auto parent = parse_swc_int(fields[6]);
    if (!parent) return line_error(line, parent.error());
    s.id = *id;
    s.type = *type;
    s.parent = *parent;
    samples_.push_back(s);
    return std::nullopt;
  }

  Result<std::vector<SwcSample>> finish() && {
    if (samples_.empty())
      return std::unexpected(MorphologyError::parse("SWC file contains no valid data points"));
    if (auto error = unmeasurable_lengths(samples_)) return std::unexpected(std::move(*error));
    return std::move(samples_);
  }

 private:
  MorphologyError line_error(std::string_view line, std::string_view inner) const {
    return MorphologyError::parse(fmt::format("Error parsing line {}: {} - {}", line_number_, quoted_line(line),
                                              MorphologyError::parse(std::string(inner)).display()));
  }

 public:
  MorphologyError too_long() const {
    return MorphologyError::parse(
        fmt::format("Error parsing line {}: line is longer than {} bytes", line_number_ + 1, kMaxLineBytes));
  }

 private:

  std::vector<SwcSample> samples_;
  std::size_t line_number_ = 0;
};

// First stage: splits text at line feeds, drops a carriage return before one, and hands each line
// on. Returns how much of `text` was consumed (up to the last line feed unless `at_end`). The first
// `searched` bytes are known to hold no line feed, so every byte is searched once however the text
// arrives. A line longer than the bound ends the reading.
std::size_t feed_lines(std::string_view text, bool at_end, SampleCollector& collector,
                       std::optional<MorphologyError>& error, std::size_t searched = 0) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t from = std::max(start, searched);
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    std::size_t end;
    std::size_t next;
    if (found != nullptr) {
      end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      next = end + 1;
      if (end > start && text[end - 1] == '\r') --end;
    } else {
      if (text.size() - start > kMaxLineBytes) {
        error = collector.too_long();
        break;
      }
      if (!at_end) break;
      end = text.size();
      next = end;
    }
    if (end - start > kMaxLineBytes) {
      error = collector.too_long();
      break;
    }
    error = collector.add_line(text.substr(start, end - start));
    start = next;
    if (error) break;
  }
  return start;
}

Vec3 position_of(const SwcSample& s) { return {s.x, s.y, s.z}; }

}  // namespace

Result<std::vector<SwcSample>> parse_swc_text(std::string_view text) {
  SampleCollector collector(text.size() / 40);
  std::optional<MorphologyError> error;
  feed_lines(text, true, collector, error);
  if (error) return std::unexpected(std::move(*error));
  return std::move(collector).finish();
}

Result<std::vector<SwcSample>> parse_swc_file(const std::filesystem::path& path) {
  // Anything but a regular file (a FIFO, a device, a folder) is refused before a byte is read.
  auto opened = util::open_regular_file(path);
  if (!opened) return std::unexpected(MorphologyError::io(std::move(opened.error())));
  const util::FileDescriptor& file = opened->file;
  const std::size_t size_hint = static_cast<std::size_t>(opened->size);

  // The file is read once, in large sequential chunks; only an unfinished last line is carried over.
  SampleCollector collector(size_hint / 40);
  std::optional<MorphologyError> error;
  std::string buffer;
  buffer.reserve(kReadChunk * 2);
  for (;;) {
    const std::size_t held = buffer.size();
    buffer.resize(held + kReadChunk);
    const ssize_t got = ::read(file.get(), buffer.data() + held, kReadChunk);
    if (got < 0) {
      if (errno == EINTR) {
        buffer.resize(held);
        continue;
      }
      return std::unexpected(MorphologyError::io(util::os_error_text(errno)));
    }
    buffer.resize(held + static_cast<std::size_t>(got));
    const bool at_end = got == 0;
    const std::size_t used = feed_lines(buffer, at_end, collector, error, held);
    if (error) return std::unexpected(std::move(*error));
    if (at_end) break;
    buffer.erase(0, used);
  }
  return std::move(collector).finish();
}

std::optional<MorphologyError> unmeasurable_lengths(const std::vector<SwcSample>& samples) {
  std::optional<SampleIndex> index;
  const auto at = first_unmeasurable_point(
      samples.size(), [&](std::size_t i) { return position_of(samples[i]); },
      [&](std::size_t i) -> std::optional<std::size_t> {
        if (samples[i].parent == -1) return std::nullopt;
        if (!index) index.emplace(samples);
        const std::size_t p = index->find(samples[i].parent);
        if (p == SampleIndex::kMissing) return std::nullopt;
        return p;
      });
  if (!at) return std::nullopt;
  return MorphologyError::parse(
      fmt::format("Error parsing line {}: coordinates too large: the lengths "
                  "measured from them exceed the largest number",
                  samples[*at].line));
}

std::optional<Mat3> node_quadric(const Vec3& position, const Vec3& centre) {
  const Vec3 r{position[0] - centre[0], position[1] - centre[1], position[2] - centre[2]};
  const double rho = std::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]);
  if (!(rho > 1e-10)) return std::nullopt;
  const Vec3 n{r[0] / rho, r[1] / rho, r[2] / rho};
  const Vec3 h = std::abs(n[0]) > 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  const Vec3 a{h[1] * n[2] - h[2] * n[1], h[2] * n[0] - h[0] * n[2], h[0] * n[1] - h[1] * n[0]};
  const double alpha = std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]);
  if (!(alpha > 1e-10)) return std::nullopt;
  const Vec3 e1{a[0] / alpha, a[1] / alpha, a[2] / alpha};
  const Vec3 e2{n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2], n[0] * e1[1] - n[1] * e1[0]};
  Mat3 q;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) q[3 * i + j] = e2[i] * e2[j] + e1[i] * e1[j];
  }
  return q;
}

Result<Dendrite> build_dendrite(std::vector<SwcSample> samples) {
  if (samples.empty()) {
    return std::unexpected(MorphologyError::structure("Cannot build dendrite from empty SWC data"));
  }
  const std::size_t n = samples.size();

  Vec3 centre{0, 0, 0};
  std::size_t roots = 0;
  for (const SwcSample& s : samples) {
    if (s.parent != -1) continue;
    centre[0] += s.x;
    centre[1] += s.y;
    centre[2] += s.z;
    ++roots;
  }
  if (roots > 0) {
    for (double& c : centre) c /= static_cast<double>(roots);
  } else {
    centre = position_of(samples.front());
  }

  // The points live in one block that every vertex shares (copies of a vertex keep it alive).
  const auto points = std::make_shared<std::vector<SharedPoint>>(n);
  std::vector<Vertex> vertices;
  vertices.reserve(n);
  util::prefer_huge_pages(vertices.data(), n * sizeof(Vertex));
  for (std::size_t i = 0; i < n; ++i) {
    const SwcSample& s = samples[i];
    Vertex& v = vertices.emplace_back();
    v.id = vertex_id_from_swc(s.id);
    (*points)[i] = SharedPoint{s.x, s.y, s.z};
    v.position = PointRef(points, &(*points)[i]);
    v.radius = s.radius;
    v.node_quadric = node_quadric(position_of(s), centre);
  }

  // Sample id -> its (last) sample; vertex i is made from sample i, so this is also the vertex index.
  const SampleIndex index(samples);
  const bool unique_ids = index.distinct() == n;

  std::vector<std::size_t> parent_of(n, n);  // n: no parent
  for (std::size_t i = 0; i < n; ++i) {
    if (samples[i].parent == -1) continue;
    const std::size_t found = index.find(samples[i].parent);
    if (found == SampleIndex::kMissing) {
      return std::unexpected(MorphologyError::structure(
          fmt::format("Parent sample {} not found for sample {}", samples[i].parent, samples[i].id)));
    }
    parent_of[i] = found;
  }

  std::vector<Edge> edges;
  edges.reserve(n);
  util::prefer_huge_pages(edges.data(), n * sizeof(Edge));
  for (std::size_t i = 0; i < n; ++i) {
    if (parent_of[i] == n) continue;
    const SwcSample& s = samples[i];
    const SwcSample& p = samples[parent_of[i]];
    Vertex& v = vertices[i];
    v.parent = vertex_id_from_swc(p.id);
    v.degree = 1;
    v.is_branch_point = false;
    Edge e;
    e.vertex1 = vertex_id_from_swc(p.id);
    e.vertex2 = vertex_id_from_swc(s.id);
    e.position1 = position_of(p);
    e.position2 = position_of(s);
    const EdgeQuadrics q = edge_quadrics(e.position1, e.position2);
    e.complement_quadric = q.complement;
    e.direction_quadric = q.direction;
    edges.push_back(e);
  }

  // Child links in file order. With unique ids no child can be listed twice, so the repeat check of
  // add_child (linear in the number of children) is only needed when ids repeat.
  if (unique_ids) {
    for (std::size_t i = 0; i < n; ++i) {
      if (parent_of[i] == n) continue;
      Vertex& p = vertices[parent_of[i]];
      if (!p.children) p.children.emplace();
      p.children->push_back(vertices[i].id);
    }
    for (Vertex& v : vertices) {
      if (!v.children) continue;
      const std::size_t count = v.children->size();
      v.degree = static_cast<std::uint64_t>(count) + (v.parent ? 1 : 0);
      v.is_branch_point = count > 1;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (parent_of[i] != n) add_child(vertices[parent_of[i]], vertex_id_from_swc(samples[i].id));
    }
  }

  if (unique_ids) return assemble_dendrite(std::move(vertices), std::move(edges), parent_of);
  return assemble_dendrite(std::move(vertices), std::move(edges));
}

Result<Dendrite> load_swc_dendrite(const std::filesystem::path& path) {
  auto samples = parse_swc_file(path);
  if (!samples) return std::unexpected(std::move(samples.error()));
  return build_dendrite(std::move(*samples));
}

}  // namespace selvane::morphology
