/*
 * Turns one tree into the rows that store it as a structure, without touching the database. Vertex
 * i's row refers to text i, and parents and edge ends look up the first position of their id.
 * Texts for edge ends outside the tree and for edge quadrics are added after the vertex texts.
 * StructureTexts keeps every id text behind a gap of spaces. Once the database hands out the
 * structure id, set_structure writes it into each gap in place, and operator[] reads the prefixed
 * text without building new strings.
 */
#include "desktop/database/structure_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "analysis/evolving_quadric.h"
#include "desktop/structures/tree_records.h"

namespace selvane::desktop {

namespace m = selvane::morphology;

// emplace keeps an id that is already present, so with duplicate ids the first position wins; e.g.
// ids a, b, a give a→0 and b→1.
VertexPositions vertex_positions(const m::Dendrite& tree) {
  VertexPositions positions;
  positions.reserve(tree.vertices.size());
  for (std::size_t i = 0; i < tree.vertices.size(); ++i)
    positions.emplace(tree.vertices[i].id, static_cast<std::uint32_t>(i));
  return positions;
}

// A row's id is its own position i, and that is text i only because prepare_structure_rows adds
// one text per vertex, in vertex order, before any other text.
std::vector<StructureVertexRow> structure_vertex_rows(const m::Dendrite& tree, const VertexPositions& positions) {
  std::vector<StructureVertexRow> rows;
  rows.reserve(tree.vertices.size());
  for (std::size_t i = 0; i < tree.vertices.size(); ++i) {
    const m::Vertex& v = tree.vertices[i];
    StructureVertexRow& row = rows.emplace_back();
    row.id = static_cast<std::uint32_t>(i);
    if (v.parent) {
      // A parent id with no vertex in the tree leaves the default kNone, which is written as NULL.
      if (auto found = positions.find(*v.parent); found != positions.end()) row.parent = found->second;
    }
    row.x = v.x();
    row.y = v.y();
    row.z = v.z();
    row.radius = v.radius;
    if (v.degree) row.degree = static_cast<std::int64_t>(*v.degree);
    row.is_branch_point = v.is_branch_point;
    row.path_distance = v.path_distance;
  }
  return rows;
}

void give_sample_types(std::vector<StructureVertexRow>& rows, const std::vector<m::SwcSample>& samples) {
  // Pairing is by index alone, so any difference in count leaves every row untyped rather than
  // giving rows the types of the wrong samples.
  if (rows.size() != samples.size()) return;
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].swc_type = samples[i].type;
}

void StructureTexts::reserve(std::size_t texts, std::size_t bytes) {
  starts_.reserve(texts);
  // Every text takes kRoom bytes of room besides its own characters, so the byte estimate is
  // raised by that much per text.
  buffer_.reserve(bytes + texts * kRoom);
}

std::uint32_t StructureTexts::start_text() {
  // The room goes before the text: the recorded start is where the text's '-' will be appended,
  // and the structure id later fills the room right up against it.
  buffer_.append(kRoom, ' ');
  starts_.push_back(static_cast<std::uint32_t>(buffer_.size()));
  return static_cast<std::uint32_t>(starts_.size() - 1);
}

std::uint32_t StructureTexts::add(m::VertexId id) {
  std::uint32_t i = start_text();
  char text[48];
  text[0] = '-';
  char* end = m::write_vertex_id(text + 1, id);
  buffer_.append(text, static_cast<std::size_t>(end - text));
  return i;
}

std::uint32_t StructureTexts::add(m::VertexId first, m::VertexId second) {
  std::uint32_t i = start_text();
  char text[88];
  text[0] = '-';
  char* end = m::write_vertex_id(text + 1, first);
  *end++ = '-';
  end = m::write_vertex_id(end, second);
  buffer_.append(text, static_cast<std::size_t>(end - text));
  return i;
}

void StructureTexts::set_structure(std::int64_t structure_id) {
  // Example: id 42 gives the digits "42", the two bytes before each text's '-' become "42", and
  // "-7" then reads "42-7".
  digits_size_ =
      static_cast<std::size_t>(std::to_chars(digits_, digits_ + kRoom, structure_id).ptr - digits_);
  // Digits of a longer id set before stay further left in the room but are never read, since
  // operator[] reads only digits_size_ bytes before each start.
  for (std::uint32_t start : starts_)
    std::memcpy(buffer_.data() + start - digits_size_, digits_, digits_size_);
}

std::string_view StructureTexts::operator[](std::uint32_t i) const {
  const std::size_t start = starts_[i];
  // A text ends where the next text's room begins (its start minus kRoom), or at the end of the
  // buffer for the last text.
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - kRoom : buffer_.size();
  return std::string_view(buffer_).substr(start - digits_size_, end - start + digits_size_);
}

StructureRows prepare_structure_rows(const m::Dendrite& tree, std::string name, std::string type,
                                     const StructureRowOptions& options) {
  StructureRows rows;
  rows.name = std::move(name);
  rows.type = std::move(type);
  rows.num_vertices = static_cast<std::int64_t>(tree.vertices.size());
  rows.num_edges = static_cast<std::int64_t>(tree.edges.size());

  // A vertex id is looked up at its first position; every position of an id has the same text.
  const std::size_t n = tree.vertices.size();
  const VertexPositions index = vertex_positions(tree);

  // Text i is the id of vertex i; ends of edges that are not vertices of the tree, and "edge" quadric
  // ids, follow.
  StructureTexts& texts = rows.texts;
  const std::size_t edge_texts = options.element_quadrics ? tree.edges.size() : 0;
  // The byte figure allows about 12 characters per id, one id for each vertex text and two for
  // each edge text, and only sizes the reservation.
  texts.reserve(n + edge_texts, (n + 2 * edge_texts) * 12);
  for (const m::Vertex& v : tree.vertices) texts.add(v.id);
  // An edge end found in the tree reuses that vertex's text; an end with no vertex gets a new text
  // on every call, so a repeated outside end is added more than once.
  auto text_of = [&](m::VertexId id) -> std::uint32_t {
    auto found = index.find(id);
    return found != index.end() ? found->second : texts.add(id);
  };

  rows.vertices = structure_vertex_rows(tree, index);

  rows.edges.reserve(tree.edges.size());
  for (const m::Edge& e : tree.edges) {
    const std::uint32_t first = text_of(e.vertex1);
    const std::uint32_t second = text_of(e.vertex2);
    const double length = edge_length(e);
    rows.total_length += length;  // in edge order, as the structure's length is defined
    rows.edges.push_back({first, second, length});
  }

  struct Sum {
    const char* entity_type;
    const m::Mat3* matrix;
    const char* label;
  };
  const Sum sums[3] = {{"structure_node", &tree.node_quadric_sum, "node"},
                       {"structure_edge", &tree.complement_quadric_sum, "edge"},
                       {"structure_y_edge", &tree.direction_quadric_sum, "y_edge"}};
  // All three eigenvalue solves run before any quadric row is built. The first failure is recorded
  // with its label and stops the rest, and then no quadric rows are produced at all, element ones
  // included.
  m::Eigenvalues eigenvalues[3];
  for (int k = 0; k < 3; ++k) {
    auto found = m::symmetric_eigenvalues_3x3(*sums[k].matrix);
    if (!found) {
      rows.eigenvalue_failure.emplace(sums[k].label, found.error().display());
      break;
    }
    eigenvalues[k] = *found;
  }
  if (!rows.eigenvalue_failure) {
    if (options.element_quadrics) {
      std::size_t count = 3;
      for (const m::Vertex& v : tree.vertices) count += v.node_quadric ? 1 : 0;
      for (const m::Edge& e : tree.edges) count += e.complement_quadric ? 1 : 0;
      rows.quadrics.reserve(count);
      // A vertex quadric's entity is the vertex's own text i, with no eigenvalues.
      for (std::size_t i = 0; i < n; ++i) {
        const m::Vertex& v = tree.vertices[i];
        if (v.node_quadric)
          rows.quadrics.push_back({"vertex", static_cast<std::uint32_t>(i), *v.node_quadric, {}});
      }
      for (const m::Edge& e : tree.edges) {
        // An edge quadric gets a new "-v1-v2" text of its own, also with no eigenvalues.
        if (e.complement_quadric)
          rows.quadrics.push_back({"edge", texts.add(e.vertex1, e.vertex2), *e.complement_quadric, {}});
      }
    }
    // The three summed quadrics come last and use kNone, which the writer binds as the structure
    // id alone.
    for (int k = 0; k < 3; ++k)
      rows.quadrics.push_back({sums[k].entity_type, StructureTexts::kNone, *sums[k].matrix, eigenvalues[k]});
  }

  if (options.evolving_series) {
    auto series = analysis::evolving_quadric(tree);
    if (!series) {
      // Only the series is left empty on failure; the quadric rows are not affected.
      rows.series_failure = series.error().display();
    } else {
      // Only as many steps as all three lists hold are kept, so the surplus of a longer list is
      // dropped.
      const std::size_t steps =
          std::min({series->time_steps.size(), series->matrices.size(), series->eigenvalues.size()});
      rows.series.reserve(steps);
      for (std::size_t i = 0; i < steps; ++i)
        rows.series.push_back({series->time_steps[i], series->matrices[i], series->eigenvalues[i]});
    }
  }
  return rows;
}

}  // namespace selvane::desktop
