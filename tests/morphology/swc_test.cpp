#include "morphology/swc.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "morphology/quadric.h"

namespace selvane::morphology {
namespace {

namespace fs = std::filesystem;

std::string load_error(std::string_view text) {
  auto samples = parse_swc_text(text);
  if (!samples) return samples.error().display();
  auto tree = build_dendrite(std::move(*samples));
  return tree ? std::string("ok") : tree.error().display();
}

TEST(SwcNumbers, Integers) {
  struct Case {
    const char* field;
    std::optional<std::int32_t> value;
    const char* error;
  } cases[] = {
      {"0", 0, ""},
      {"+17", 17, ""},
      {"-1", -1, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), ""},
      {"0002", 2, ""},
      {"2147483648", std::nullopt, "number too large to fit in target type"},
      {"-2147483649", std::nullopt, "number too small to fit in target type"},
      {"99999999999x", std::nullopt, "number too large to fit in target type"},
      {"1x99999999999", std::nullopt, "invalid digit found in string"},
      {"1.0", std::nullopt, "invalid digit found in string"},
      {"1e3", std::nullopt, "invalid digit found in string"},
      {"0x10", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"+-1", std::nullopt, "invalid digit found in string"},
      {"١", std::nullopt, "invalid digit found in string"},  // Arabic-Indic one: not a decimal digit here
  };
  for (const auto& c : cases) {
    auto r = parse_swc_int(c.field);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.field;
      EXPECT_EQ(*r, *c.value) << c.field;
    } else {
      ASSERT_FALSE(r.has_value()) << c.field;
      EXPECT_EQ(r.error(), c.error) << c.field;
    }
  }
}

TEST(SwcNumbers, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* field;
    double value;
  } accepted[] = {
      {"1e3", 1000},
      {"-.5", -0.5},
      {"5.", 5},
      {"+2.5E-1", 0.25},
      {"0.1", 0.1},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0.000001e-320", 0},
      {"100000e304", inf},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"4.9e-324", 4.9e-324},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
  };
  for (const auto& c : accepted) {
    auto r = parse_swc_float(c.field);
    ASSERT_TRUE(r.has_value()) << c.field;
    EXPECT_EQ(*r, c.value) << c.field;
  }
  for (const char* nan : {"NaN", "nan", "-nan", "+NAN"}) {
    auto r = parse_swc_float(nan);
    ASSERT_TRUE(r.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*r)) << nan;
  }
  for (const char* bad : {".", "-", "+", "e5", "1e", "1e+", "1.2.3", "0x1p3", "1,5", "infinit", "nan(1)",
                          "--1", "1 ", "1d", "١"}) {
    auto r = parse_swc_float(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "invalid float literal") << bad;
  }
}

// Plain decimals of every length around the 2^53 and 10^22 limits of the short-decimal path, with
// leading zeros, a bare point and signs: the value is the correctly rounded one, bit for bit.
TEST(SwcNumbers, DecimalsMatchTheCorrectlyRoundedConversion) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + static_cast<int>(rng() % 24);
    std::string text;
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 8 == 0) text = "9007199254740" + text.substr(0, 3 + rng() % 4);  // around 2^53
    const std::size_t point = rng() % (text.size() + 1);
    text.insert(point, ".");
    if (text == ".") text = "0.";
    const std::string sign = rng() % 3 == 0 ? "-" : (rng() % 5 == 0 ? "+" : "");
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    if (sign == "-") expected = -expected;
    auto got = parse_swc_float(sign + text);
    ASSERT_TRUE(got.has_value()) << sign + text;
    ASSERT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0) << sign + text << ": " << *got << " vs " << expected;
  }
}

// Every error text of the reader and builder, with the line numbers and prefixes they carry.
TEST(SwcReader, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"# only a comment\n\n   \n# another\n", "Parse error: SWC file contains no valid data points"},
      {"", "Parse error: SWC file contains no valid data points"},
      {"1 1 0 0 0 1 -1\n2 3 1 0\n",
       "Parse error: Error parsing line 2: 2 3 1 0 - Parse error: Invalid SWC line format. Expected 7 "
       "fields, got 4"},
      {"# header\n\n1 1 0 0 0 1 -1 #soma point\n",
       "Parse error: Error parsing line 3: 1 1 0 0 0 1 -1 #soma point - Parse error: Invalid SWC line "
       "format. Expected 7 fields, got 9"},
      {"1.0 1 0 0 0 1 -1\n",
       "Parse error: Error parsing line 1: 1.0 1 0 0 0 1 -1 - Parse error: invalid digit found in string"},
      {"1 1 0 0 0 1 -1\n2 3 1 0 abc 1 1\n",
       "Parse error: Error parsing line 2: 2 3 1 0 abc 1 1 - Parse error: invalid float literal"},
      {"1 1 0 0 0 1 3000000000\n",
       "Parse error: Error parsing line 1: 1 1 0 0 0 1 3000000000 - Parse error: number too large to fit in "
       "target type"},
      {"-3000000000 1 0 0 0 1 -1\n",
       "Parse error: Error parsing line 1: -3000000000 1 0 0 0 1 -1 - Parse error: number too small to fit "
       "in "
       "target type"},
      // Fields are converted in order id, type, x, y, z, radius, parent: the first fault is reported.
      {"1 x 0 0 bad 1 y\n",
       "Parse error: Error parsing line 1: 1 x 0 0 bad 1 y - Parse error: invalid digit found in string"},
      {"1 1 0 0 bad 1 y\n",
       "Parse error: Error parsing line 1: 1 1 0 0 bad 1 y - Parse error: invalid float literal"},
      // Every form of a number that is no finite number, in any field of a point.
      {"1 1 0 0 0 1 -1\n2 3 nan 0 0 1 1\n",
       "Parse error: Error parsing line 2: 2 3 nan 0 0 1 1 - Parse error: x is not a finite number"},
      {"1 1 0 -Infinity 0 1 -1\n",
       "Parse error: Error parsing line 1: 1 1 0 -Infinity 0 1 -1 - Parse error: y is not a finite number"},
      {"1 1 0 0 +NAN 1 -1\n", "Parse error: Error parsing line 1: 1 1 0 0 +NAN 1 -1 - Parse error: z is not a finite number"},
      {"1 1 0 0 0 INF -1\n",
       "Parse error: Error parsing line 1: 1 1 0 0 0 INF -1 - Parse error: radius is not a finite number"},
      {"1 1 1e400 0 0 1 -1\n", "Parse error: Error parsing line 1: 1 1 1e400 0 0 1 -1 - Parse error: x is not a finite number"},
      // Coordinates whose edges, or the sum of their lengths, are beyond the range of double.
      {"1 1 0 0 0 1 -1\n# far away\n2 3 1e200 0 0 1 1\n",
       "Parse error: Error parsing line 3: coordinates too large: the lengths measured from them exceed the largest number"},
      {"1 1 -1.7e308 0 0 1 -1\n2 3 0 0 0 1 1\n",
       "Parse error: Error parsing line 2: coordinates too large: the lengths measured from them exceed the largest number"},
      // Large coordinates whose lengths can be measured are read.
      {"1 1 1e200 1e200 1e200 1 -1\n2 3 1e200 1e200 1e200 1 1\n3 3 1e-300 0 0 1 -1\n4 3 1e150 0 0 1 3\n", "ok"},
      {"1 1 0 0 0 1 -1\n2 3 1 0 0 1 -5\n", "Structure error: Parent sample -5 not found for sample 2"},
      {"1 1 0 0 0 1 -1\n2 3 1 0 0 1 9\n3 3 1 0 0 1 8\n",
       "Structure error: Parent sample 9 not found for sample 2"},
      // Invalid UTF-8 is found in the line that holds it, before any later line is looked at.
      {"1 1 0 0 0 1 -1\n# caf\xe9\n2 3 x 0 0 1 1\n", "I/O error: stream did not contain valid UTF-8"},
      {"1 1 0 0 0 1 -1\n2 3 x 0 0 1 1\n# caf\xe9\n",
       "Parse error: Error parsing line 2: 2 3 x 0 0 1 1 - Parse error: invalid float literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.text), c.error) << c.text;

  auto empty = build_dendrite({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "Structure error: Cannot build dendrite from empty SWC data");
}

TEST(SwcReader, LayoutAndLineEnds) {
  const std::string lf =
      "# c\n1 1 0 0 0 1 -1\n\t2\t3  1e3   -.5 +7. 0.25\t1  \n   # indented comment\n3 3 1 1 1 1 2";
  const std::string crlf = std::regex_replace(lf, std::regex("\n"), "\r\n");
  for (const std::string& text : {lf, crlf}) {
    auto samples = parse_swc_text(text);
    ASSERT_TRUE(samples.has_value()) << samples.error().display();
    ASSERT_EQ(samples->size(), 3u);
    const SwcSample& s = (*samples)[1];
    EXPECT_EQ(s.id, 2);
    EXPECT_EQ(s.type, 3);
    EXPECT_EQ(s.x, 1000);
    EXPECT_EQ(s.y, -0.5);
    EXPECT_EQ(s.z, 7);
    EXPECT_EQ(s.radius, 0.25);
    EXPECT_EQ(s.parent, 1);
    EXPECT_EQ(s.line, 3u);
    EXPECT_EQ((*samples)[2].line, 5u);
  }
  // Unicode white space separates and trims too.
  auto unicode = parse_swc_text("\u00a01\u20031 0 0 0 1 -1\u3000\n");
  ASSERT_TRUE(unicode.has_value());
  EXPECT_EQ((*unicode)[0].id, 1);
}

// A byte-order mark that begins the file is no part of its first line, comment or data; anywhere else
// it is text like any other.
TEST(SwcReader, ALeadingByteOrderMarkIsDropped) {
  for (const char* text : {"\xEF\xBB\xBF# made by a tool\n1 1 0 0 0 1 -1\n", "\xEF\xBB\xBF" "1 1 0 0 0 1 -1\n"}) {
    auto samples = parse_swc_text(text);
    ASSERT_TRUE(samples.has_value()) << samples.error().display();
    ASSERT_EQ(samples->size(), 1u);
    EXPECT_EQ((*samples)[0].id, 1);
  }
  auto later = parse_swc_text("1 1 0 0 0 1 -1\n\xEF\xBB\xBF" "2 3 1 0 0 1 1\n");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind, ErrorKind::Parse);
}

TEST(BuildDendrite, SingleRootHasNoQuadricAndNoDegree) {
  auto tree = build_dendrite(*parse_swc_text("1 1 5 5 5 2 -1\n"));
  ASSERT_TRUE(tree.has_value());
  const Vertex& v = tree->vertices[0];
  EXPECT_FALSE(v.node_quadric.has_value());  // at the centre
  EXPECT_EQ(v.path_distance, 0.0);
  EXPECT_EQ(v.radius, 2.0);
  EXPECT_FALSE(v.degree.has_value());
  EXPECT_FALSE(v.is_branch_point.has_value());
  EXPECT_TRUE(tree->edges.empty());
}

TEST(BuildDendrite, BranchingTreeFields) {
  // Root at the origin, a branch point at x=1 with two children; one child is listed before its parent.
  auto tree =
      build_dendrite(*parse_swc_text("1 1 0 0 0 1 -1\n"
                                     "4 3 1 2 0 0.5 2\n"
                                     "2 3 1 0 0 0.5 1\n"
                                     "3 3 2 0 0 0.5 2\n"));
  ASSERT_TRUE(tree.has_value());
  const auto& vs = tree->vertices;
  ASSERT_EQ(vs.size(), 4u);
  EXPECT_EQ(vs[0].children, (std::vector<VertexId>{2}));
  EXPECT_EQ(vs[0].degree, 1u);
  EXPECT_EQ(vs[0].is_branch_point, false);
  EXPECT_EQ(vs[2].children, (std::vector<VertexId>{4, 3}));  // file order of the children
  EXPECT_EQ(vs[2].degree, 3u);
  EXPECT_EQ(vs[2].is_branch_point, true);
  EXPECT_EQ(vs[1].degree, 1u);
  EXPECT_FALSE(vs[1].children.has_value());
  EXPECT_EQ(vs[1].parent, VertexId{2});
  EXPECT_EQ(vs[1].path_distance, 3.0);
  EXPECT_EQ(vs[3].path_distance, 2.0);
  // Edges in the file order of their child samples.
  ASSERT_EQ(tree->edges.size(), 3u);
  EXPECT_EQ(tree->edges[0].vertex1, VertexId{2});
  EXPECT_EQ(tree->edges[0].vertex2, VertexId{4});
  EXPECT_EQ(tree->edges[0].position1, (Vec3{1, 0, 0}));
  EXPECT_EQ(tree->edges[0].position2, (Vec3{1, 2, 0}));
  // Direction sum: x-edges of length 1 and 1, y-edge of length 2.
  const Mat3& d = tree->direction_quadric_sum;
  EXPECT_DOUBLE_EQ(d[0], 2);
  EXPECT_DOUBLE_EQ(d[4], 2);
  EXPECT_DOUBLE_EQ(d[8], 0);
  // nodeQuadricSum = sum of path distance x (I - n n^T) about the root.
  Mat3 expected{};
  const struct {
    Vec3 n;
    double distance;
  } weights[] = {{{1, 0, 0}, 1}, {{2, 0, 0}, 2}, {{1, 2, 0}, 3}};
  for (const auto& w : weights) {
    const double len = std::sqrt(w.n[0] * w.n[0] + w.n[1] * w.n[1] + w.n[2] * w.n[2]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        expected[3 * i + j] += w.distance * ((i == j ? 1.0 : 0.0) - (w.n[i] / len) * (w.n[j] / len));
  }
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(tree->node_quadric_sum[k], expected[k], 1e-14) << k;
}

TEST(BuildDendrite, CentreWithoutRootsAndNodeQuadric) {
  // No sample has parent -1: the centre is the first sample; ids 1 and 2 name each other.
  auto tree = build_dendrite(*parse_swc_text("1 1 1 1 1 1 2\n2 3 1 4 5 1 1\n"));
  ASSERT_TRUE(tree.has_value());
  EXPECT_FALSE(tree->vertices[0].node_quadric.has_value());
  ASSERT_TRUE(tree->vertices[1].node_quadric.has_value());
  const Mat3& q = *tree->vertices[1].node_quadric;
  const Vec3 n{0, 0.6, 0.8};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(q[3 * i + j], (i == j ? 1.0 : 0.0) - n[i] * n[j], 1e-15);
  EXPECT_EQ(tree->vertices[0].path_distance, 5.0);
  EXPECT_EQ(tree->vertices[1].path_distance, 5.0);

  EXPECT_FALSE(node_quadric({std::numeric_limits<double>::quiet_NaN(), 0, 0}, {0, 0, 0}).has_value());
  EXPECT_FALSE(node_quadric({1e-11, 0, 0}, {0, 0, 0}).has_value());
  EXPECT_TRUE(node_quadric({-3, 0.1, 0}, {0, 0, 0}).has_value());  // |nx| > 0.9 uses the y axis
}

TEST(BuildDendrite, DuplicateIdsAttachToTheLast) {
  auto tree =
      build_dendrite(*parse_swc_text("1 1 0 0 0 1 -1\n"
                                     "2 3 1 0 0 1 1\n"
                                     "2 3 0 1 0 1 1\n"
                                     "3 3 0 2 0 1 2\n"));
  ASSERT_TRUE(tree.has_value());
  const auto& vs = tree->vertices;
  EXPECT_EQ(vs[1].id, vs[2].id);
  EXPECT_FALSE(vs[1].children.has_value());
  EXPECT_EQ(vs[2].children, (std::vector<VertexId>{3}));
  EXPECT_EQ(vs[0].children, (std::vector<VertexId>{2}));  // the repeated child is listed once
  EXPECT_EQ(vs[0].degree, 1u);
  EXPECT_EQ(tree->edges[2].position1, (Vec3{0, 1, 0}));
  EXPECT_EQ(vs[3].path_distance, 2.0);
}

TEST(BuildDendrite, SelfParentGivesZeroQuadricsNotNaN) {
  auto tree =
      build_dendrite(*parse_swc_text("1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 2 2 1 3\n4 3 1 0 0 1 2\n"));
  ASSERT_TRUE(tree.has_value());
  const Vertex& self = tree->vertices[2];
  EXPECT_EQ(self.children, (std::vector<VertexId>{3}));
  EXPECT_EQ(tree->edges[1].complement_quadric, zero_matrix());
  EXPECT_EQ(tree->edges[1].direction_quadric, zero_matrix());
  // The zero-length edges 2 -> 4 and 3 -> 3 leave the sums finite; the one unit edge along x remains.
  EXPECT_EQ(tree->direction_quadric_sum, (Mat3{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto l = symmetric_eigenvalues_3x3(tree->complement_quadric_sum);
  ASSERT_TRUE(l.has_value());
  EXPECT_NEAR((*l)[0], 1, 1e-15);
}

TEST(SwcFiles, IoErrors) {
  auto missing = parse_swc_file("/nonexistent/folder/cell.swc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "I/O error: No such file or directory (os error 2)");
  auto folder = load_swc_dendrite(fs::temp_directory_path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().display(), "I/O error: Is a directory (os error 21)");

  // A long file read in several chunks: line numbers keep counting across chunk edges.
  const fs::path path =
      fs::temp_directory_path() / ("selvane_swc_test_" + std::to_string(::getpid()) + ".swc");
  {
    std::ofstream out(path, std::ios::binary);
    out << "1 1 0 0 0 1 -1\n";
    for (int i = 2; i <= 20000; ++i) out << i << " 3 " << i << " 0 0 1 " << i - 1 << "\r\n";
    out << "20001 3 0 0 0 1 zz";  // no line end at the end of the file
  }
  auto bad = parse_swc_file(path);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(),
            "Parse error: Error parsing line 20001: 20001 3 0 0 0 1 zz - Parse error: invalid digit found in "
            "string");
  fs::remove(path);
}

// Nothing that is not a regular file is read (a FIFO would block, a device never ends), and a line
// longer than the bound ends the reading at once instead of growing without end.
TEST(SwcFiles, SpecialFilesAndLongLinesAreRefused) {
  const fs::path folder =
      fs::temp_directory_path() / ("selvane_swc_special_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path fifo = folder / "fifo.swc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path long_line = folder / "long.swc";
  {
    std::ofstream out(long_line, std::ios::binary);
    out << "1 1 0 0 0 1 -1\n" << std::string(10u << 20, '7');
  }
  const fs::path sparse = folder / "sparse.swc";
  {
    std::ofstream out(sparse, std::ios::binary);
  }
  fs::resize_file(sparse, 2ull << 30);
  const std::string too_long = "line is longer than 1048576 bytes";
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "I/O error: " + fifo.string() + " is not a regular file"},
      {"/dev/zero", "I/O error: /dev/zero is not a regular file"},
      {long_line, "Parse error: Error parsing line 2: " + too_long},
      {sparse, "Parse error: Error parsing line 1: " + too_long},
  };
  for (const auto& [path, error] : cases) {
    auto result = parse_swc_file(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().display(), error);
  }
  fs::remove_all(folder);

  // A long line that fails to parse is quoted cut, not whole.
  const std::string wide = "1 1 0 0 0 1 -1 " + std::string(5000, 'x');
  const std::string message = load_error(wide);
  EXPECT_LT(message.size(), 800u);
  EXPECT_NE(message.find("... (line of 5015 bytes, cut)"), std::string::npos) << message;
}

// Every SWC file of the real data either loads or fails with one of the reader's texts.
TEST(SwcFiles, RealDataLoadsOrFailsWithAKnownText) {
  const std::regex known(
      "(Parse error: Error parsing line [0-9]+: .* - Parse error: .*)|"
      "(Parse error: SWC file contains no valid data points)|(I/O error: stream did not contain valid UTF-8)|"
      "(Structure error: Parent sample -?[0-9]+ not found for sample -?[0-9]+)");
  int loaded = 0, failed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(SELVANE_DATA_DIR)) {
    if (entry.path().extension() != ".swc") continue;
    auto tree = load_swc_dendrite(entry.path());
    if (tree) {
      ++loaded;
      EXPECT_FALSE(tree->vertices.empty());
      for (const Vertex& v : tree->vertices) ASSERT_TRUE(v.path_distance.has_value()) << entry.path();
      for (double x : tree->complement_quadric_sum) EXPECT_TRUE(std::isfinite(x)) << entry.path();
    } else {
      ++failed;
      EXPECT_TRUE(std::regex_match(tree.error().display(), known))
          << entry.path() << ": " << tree.error().display();
    }
  }
  EXPECT_GT(loaded, 15);
  EXPECT_GE(failed, 1);
  // The deliberately broken files of the collection fail.
  auto missing = load_swc_dendrite(fs::path(SELVANE_DATA_DIR) / "neurom/Neuron_missing_parents.swc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Structure);
  // Windows line ends (and a radius written with 61 digits) read like the plain file.
  auto crlf = load_swc_dendrite(fs::path(SELVANE_DATA_DIR) / "morphio/simple-windows-eol.swc");
  auto plain = load_swc_dendrite(fs::path(SELVANE_DATA_DIR) / "neurom/simple.swc");
  ASSERT_TRUE(crlf.has_value());
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(crlf->vertices.size(), plain->vertices.size());
  for (std::size_t i = 0; i < plain->vertices.size(); ++i) {
    EXPECT_EQ(crlf->vertices[i].id, plain->vertices[i].id);
    EXPECT_EQ(crlf->vertices[i].x(), plain->vertices[i].x());
    EXPECT_EQ(crlf->vertices[i].path_distance, plain->vertices[i].path_distance);
  }
  EXPECT_EQ(crlf->vertices.back().radius, 2.0);
  auto trailing = load_swc_dendrite(fs::path(SELVANE_DATA_DIR) / "morphio/simple-trailing-space.swc");
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->vertices.size(), 3u);
}

}  // namespace
}  // namespace selvane::morphology
