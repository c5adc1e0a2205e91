// load_csv_info, get_interactive_hexplot and generate_plot on CSV files in a temporary folder.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../test_support.h"
#include "plots/hexplot.h"

namespace selvane::desktop::testing {
namespace {

using nlohmann::json;

// Each test gets a two-row table and a private cache folder, so images are written under
// temp_/cache/selvane/plots.
class Tables : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ::setenv("XDG_CACHE_HOME", (temp_ / "cache").c_str(), 1);
    // The first row already sums to 1, and the second, 3, 2, 1, sums to 6. species, Zone and age
    // are the metadata columns.
    write_text(temp_ / "t.csv",
               "eigenvalue_1,eigenvalue_2,eigenvalue_3,species,Zone,age\n"
               "0.6,0.3,0.1,mouse,a,1\n"
               "3,2,1,rat,b,2\n");
  }
  // The cache variable is unset before the base teardown, so no other test sees the removed
  // folder.
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    AppTest::TearDown();
  }
  // config builds a complete record, and update lets each test replace or add single fields.
  json config(json extra = json::object()) {
    json c = {{"csvPath", (temp_ / "t.csv").string()}, {"title", "Test"}, {"width", 800}, {"height", 600}};
    c.update(extra);
    return c;
  }
  json run(const std::string& name, json args) { return expect_answer(*state_, name, std::move(args)); }
};

TEST_F(Tables, InfoAndHexplotOfATable) {
  // metadataColumns comes out in byte order, so "Zone" sorts before "age" because capital letters
  // come first.
  EXPECT_EQ(run("load_csv_info", {{"csvPath", (temp_ / "t.csv").string()}}),
            json({{"success", true},
                  {"numRows", 2},
                  {"metadataColumns", {"Zone", "age", "species"}},
                  {"error", nullptr}}));

  const auto points =
      run("get_interactive_hexplot", {{"config", config({{"colorBy", "species"}, {"metric", "L1"}})}});
  EXPECT_EQ(points["success"], true);
  // Two rows at six points each give 12. The first six are mouse and the next six are rat.
  ASSERT_EQ(points["points"].size(), 12u);
  // The reference positions come from the library function given the raw values 3, 2, 1 of the
  // second row.
  const auto six = plots::norm_polar2_sixfold(3, 2, 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(points["points"][i]["category"], "mouse");
    const auto& p = points["points"][6 + i];
    EXPECT_EQ(p["category"], "rat");
    EXPECT_EQ(p["metric"], "L2");
    EXPECT_EQ(p["eigenvalue1"], 3);  // as read, not normalised
    EXPECT_DOUBLE_EQ(p["x"].get<double>(), six[i].x);
    EXPECT_DOUBLE_EQ(p["y"].get<double>(), six[i].y);
  }
  // Colouring by an eigenvalue column or by an unknown column gives a null category.
  for (const char* by : {"eigenvalue_1", "unknown"}) {
    EXPECT_EQ(
        run("get_interactive_hexplot", {{"config", config({{"colorBy", by}})}})["points"][0]["category"],
        nullptr);
  }
  // A JSON array of the six values in field order is the same record.
  const json as_array = json::array({(temp_ / "t.csv").string(), "T", 10, 10, "species", nullptr});
  EXPECT_EQ(run("get_interactive_hexplot", {{"config", as_array}})["points"][0]["category"], "mouse");

  // "abc" is not a number, so loading fails, and both commands report the same text.
  write_text(temp_ / "bad.csv", "eigenvalue_1,eigenvalue_2,eigenvalue_3\n1.5,abc,2\n");
  EXPECT_EQ(run("load_csv_info", {{"csvPath", (temp_ / "bad.csv").string()}}),
            json({{"success", false},
                  {"numRows", 0},
                  {"metadataColumns", json::array()},
                  {"error", "Failed to load CSV: invalid float literal"}}));
  EXPECT_EQ(
      run("get_interactive_hexplot", {{"config", config({{"csvPath", (temp_ / "bad.csv").string()}})}}),
      json(
          {{"success", false}, {"points", nullptr}, {"error", "Failed to load CSV: invalid float literal"}}));
}

TEST_F(Tables, MalformedConfigIsRefusedBeforeTheBody) {
  // Building the string with an explicit length of 13 keeps the embedded NUL and the text after
  // it.
  const std::string cut_path = (temp_ / "t.csv").string() + std::string("\0/../none.csv", 13);
  struct Case {
    json config;
    const char* inner;
  };
  // Each case pairs a bad config with the message expected after the common prefix. Both the
  // object form and the six-element array form are covered.
  const Case cases[] = {
      {{{"csvPath", "x"}, {"width", 1}, {"height", 1}}, "missing field `title`"},
      {{{"csvPath", "x"}, {"title", "t"}, {"width", 800.0}, {"height", 1}},
       "invalid type: floating point `800.0`, expected u32"},
      {{{"csvPath", "x"}, {"title", "t"}, {"width", -1}, {"height", 1}},
       "invalid value: integer `-1`, expected u32"},
      {{{"csvPath", "x"}, {"title", "t"}, {"width", 1}, {"height", 4294967296}},
       "invalid value: integer `4294967296`, expected u32"},
      {{{"csvPath", "x"}, {"title", "t"}, {"width", 1}, {"height", 1}, {"colorBy", 5}},
       "invalid type: integer `5`, expected a string"},
      {json::array({"x", "t", 1, 1}), "invalid length 4, expected struct PlotConfig with 6 elements"},
      {"text", "invalid type: string \"text\", expected struct PlotConfig"},
      // The system reads a path only up to a NUL: this one would draw t.csv.
      {config({{"csvPath", cut_path}}), "invalid value: a string holding a NUL character, expected a path"},
      {json::array({cut_path, "t", 10, 10, nullptr, nullptr}),
       "invalid value: a string holding a NUL character, expected a path"},
      // Texts of the record are bounded as flat texts are.
      {config({{"title", std::string((1 << 20) + 1, 't')}}),
       "invalid value: a string of 1048577 bytes, expected at most 1048576 bytes"},
      {json::array({std::string(4097, 'p'), "t", 10, 10, nullptr, nullptr}),
       "invalid value: a string of 4097 bytes, expected at most 4096 bytes"},
  };
  // Both commands check the config the same way, and the command name appears in the prefix.
  for (const char* command : {"generate_plot", "get_interactive_hexplot"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(expect_error(*state_, command, {{"config", c.config}}),
                fmt::format("invalid args `config` for command `{}`: {}", command, c.inner))
          << c.config.dump().substr(0, 200);
    }
  }
}

// The pixel at (x, y) of a PNG file as 0xRRGGBB.
std::uint32_t pixel(cairo_surface_t* image, int x, int y) {
  // Rows of a cairo image are stride bytes apart and pixels are 4 bytes each. Masking with
  // 0xFFFFFF keeps the colour and drops the top byte.
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  return *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF;
}

TEST_F(Tables, ImageIsAPrivateNewFileWithWhiteMargins) {
  const auto result = run("generate_plot", {{"config", config({{"colorBy", "species"}})}});
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["error"], nullptr);
  const fs::path path = result["imagePath"].get<std::string>();
  // Images go to a selvane/plots folder under the cache directory set in SetUp.
  const fs::path folder = temp_ / "cache" / "selvane" / "plots";
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_TRUE(path.filename().string().starts_with("selvane_plot_"));
  EXPECT_EQ(path.extension(), ".png");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The folder is readable only by its owner, mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), 800);
  EXPECT_EQ(cairo_image_surface_get_height(image), 600);
  // A 20-pixel band on all four sides is white. It is sampled every 7 pixels.
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 800; k += 7) {
      EXPECT_EQ(pixel(image, k, i), 0xFFFFFFu);
      EXPECT_EQ(pixel(image, k, 599 - i), 0xFFFFFFu);
    }
    for (int k = 0; k < 600; k += 7) {
      EXPECT_EQ(pixel(image, i, k), 0xFFFFFFu);
      EXPECT_EQ(pixel(image, 799 - i, k), 0xFFFFFFu);
    }
  }
  // The caption draws dark pixels near the top of the chart area.
  int dark = 0;
  // The area from x 300 to 500 and y 20 to 70 is expected to hold more than 50 pure black pixels.
  for (int y = 20; y < 70; ++y) {
    for (int x = 300; x < 500; ++x) dark += pixel(image, x, y) == 0 ? 1 : 0;
  }
  EXPECT_GT(dark, 50);
  cairo_surface_destroy(image);
}

TEST_F(Tables, ImagesOfOneSecondAreAllKeptAndNoLinkIsFollowed) {
  const fs::path folder = temp_ / "cache" / "selvane" / "plots";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);  // left open: tightened on use
  // Plant the names of this second and the next two: a file, and a link to a file outside.
  const auto now = std::time(nullptr);
  write_text(temp_ / "victim", "keep me");
  // The names for now and the next two seconds are planted, in case the clock ticks during the
  // run. Each gets a plain file and an "_1" link that points outside the folder.
  for (long s = now; s <= now + 2; ++s) {
    write_text(folder / ("selvane_plot_" + std::to_string(s) + ".png"), "earlier image");
    fs::create_symlink(temp_ / "victim", folder / ("selvane_plot_" + std::to_string(s) + "_1.png"));
  }
  std::set<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    const auto result = run("generate_plot", {{"config", config()}});
    ASSERT_EQ(result["success"], true) << result.dump();
    paths.insert(result["imagePath"].get<std::string>());
  }
  EXPECT_EQ(paths.size(), 2u);
  // With the plain and "_1" names taken, the two new images get "_2" or "_3" and never reuse a
  // planted name.
  for (const auto& p : paths) EXPECT_TRUE(p.ends_with("_2.png") || p.ends_with("_3.png")) << p;
  // Neither the link target nor the earlier image was written over.
  EXPECT_EQ(read_text(temp_ / "victim"), "keep me");
  EXPECT_EQ(read_text(folder / ("selvane_plot_" + std::to_string(now) + ".png")), "earlier image");
  // The folder left fully open above ends with owner-only permissions.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Tables, ImageFailures) {
  auto failure = [](const std::string& error) {
    return json({{"success", false}, {"imagePath", nullptr}, {"error", error}});
  };
  const auto missing =
      run("generate_plot", {{"config", config({{"csvPath", (temp_ / "none.csv").string()}})}});
  // A missing CSV reports the system error text inside the load message.
  EXPECT_EQ(missing, failure("Failed to load CSV: No such file or directory (os error 2)"));
  // Past either bound: a side above 8192 pixels, an area above 4096 x 4096.
  for (auto [w, h] : {std::pair{0, 600}, std::pair{800, 0}, std::pair{8193, 100}, std::pair{5000, 5000},
                      std::pair{4097, 4096}}) {
    const auto refused = run("generate_plot", {{"config", config({{"width", w}, {"height", h}})}});
    EXPECT_EQ(refused["success"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Failed to generate plot: Image size "))
        << refused;
  }
  // A refused plot leaves no image behind: the folder is either absent or empty.
  EXPECT_FALSE(fs::exists(temp_ / "cache" / "selvane" / "plots") &&
               !fs::is_empty(temp_ / "cache" / "selvane" / "plots"));
  // The largest canvas is drawn.
  EXPECT_EQ(run("generate_plot", {{"config", config({{"width", 4096}, {"height", 4096}})}})["success"], true);
}

}  // namespace
}  // namespace selvane::desktop::testing
