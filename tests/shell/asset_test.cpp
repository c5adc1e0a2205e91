/*
 * Tests the shell's embedded page support. This covers brotli compression and decompression of
 * assets, lookup by exact path, content types chosen by extension, injection of the bridge script
 * into served HTML, random session tokens and their comparison, and the application context with
 * its semver parser. Test assets are built by compressing bytes at quality 9 into a storage string
 * owned by the caller and kept alive alongside each Asset.
 */
#include "shell/asset.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/token.h"

namespace selvane::shell {
namespace {

// The recorded size is the uncompressed length; the short-size case below shows that
// decompress_asset fails when they disagree.
Asset make_asset(std::string_view path, const std::string& bytes, std::string& storage) {
  storage = compress_brotli(bytes, 9);
  return Asset{path, content_type_for(path), storage, bytes.size()};
}

TEST(Brotli, RoundTripsTextBinaryAndEmpty) {
  std::mt19937 rng(7);
  std::string binary(200000, '\0');
  for (auto& c : binary) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "const value" + std::to_string(i) + " = Plotly.newPlot(el, data);\n";
  // Empty input and a single NUL byte are the edge cases. Random bytes barely compress, while the
  // repetitive text must shrink more than tenfold.
  for (const std::string& original : {std::string(), text, binary, std::string(1, '\0')}) {
    std::string storage;
    const Asset asset = make_asset("/x.bin", original, storage);
    if (original == text) {
      EXPECT_LT(storage.size(), original.size() / 10);
    }
    const auto back = decompress_asset(asset);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, original);
  }
}

TEST(Brotli, DamagedStreamOrWrongSizeIsAnErrorNotACrash) {
  std::string storage;
  Asset asset = make_asset("/a.js", std::string(10000, 'a') + "tail", storage);
  Asset truncated = asset;
  // Half a stream, a size that does not match the decompressed length, and bytes that are not a
  // brotli stream must each return an error value.
  truncated.compressed = asset.compressed.substr(0, asset.compressed.size() / 2);
  EXPECT_FALSE(decompress_asset(truncated).has_value());
  Asset short_size = asset;
  short_size.size = 100;
  EXPECT_FALSE(decompress_asset(short_size).has_value());
  Asset garbage = asset;
  garbage.compressed = "\xff\xff\xff\xff not brotli";
  const auto result = decompress_asset(garbage);
  ASSERT_FALSE(result.has_value());
  // The error text names the asset's path.
  EXPECT_EQ(result.error(), "damaged brotli stream for asset /a.js");
}

TEST(AssetTable, FindsExactKeysOnly) {
  std::string s1, s2, s3;
  const Asset table[] = {make_asset("/dist/main.js", "m", s1), make_asset("/index.html", "i", s2),
                         make_asset("/styles.css", "s", s3)};
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/index.html")->path, "/index.html");
  EXPECT_EQ(find_asset(table, "/dist/main.js")->content_type, "text/javascript; charset=utf-8");
  // Lookup is exact and case-sensitive. An empty path, a bare slash, a missing leading slash, a
  // prefix, a trailing slash and a different case all miss.
  for (const char* missing : {"", "/", "index.html", "/index.htm", "/styles.css/", "/zzz", "/Index.html"}) {
    EXPECT_EQ(find_asset(table, missing), nullptr) << missing;
  }
  // An empty table gives nullptr.
  EXPECT_EQ(find_asset({}, "/index.html"), nullptr);
}

TEST(AssetTable, ContentTypesByExtension) {
  // The extension match ignores case (.PNG) and uses only the last extension, so .js.map is JSON
  // and .ts is plain text. A dot in a directory name does not count as an extension. Missing or
  // unknown extensions fall back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/dist/main.js", "text/javascript; charset=utf-8"},
      {"/js/plotly.min.js", "text/javascript; charset=utf-8"},
      {"/dist/main.js.map", "application/json"},
      {"/src/state.ts", "text/plain; charset=utf-8"},
      {"/icon.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The table the build step generated from the built page: sorted, and every stream whole.
TEST(AssetTable, EmbeddedPageIsSortedAndDecompresses) {
  const auto table = embedded_assets();
  // A build without an embedded page has an empty table, and the test is skipped.
  if (table.empty()) GTEST_SKIP() << "built without a page";
  // Paths are strictly ascending, so no path appears twice.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  for (const auto& asset : table) {
    EXPECT_EQ(asset.path.front(), '/');
    EXPECT_EQ(asset.content_type, content_type_for(asset.path));
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The stored size must equal the decompressed length for every entry.
    EXPECT_EQ(bytes->size(), asset.size);
  }
  EXPECT_NE(find_asset(table, "/index.html"), nullptr);
}

TEST(Bridge, InjectedFirstInTheHead) {
  const std::string script = "<script>" + std::string(bridge_script()) + "</script>";
  // The script goes right after the opening head tag, matched in any case and with attributes. It
  // comes before everything else in the head, whitespace included.
  const std::pair<std::string, std::string> cases[] = {
      {"<html><head><title>t</title><script src=a.js></script></head></html>",
       "<html><head>" + script + "<title>t</title><script src=a.js></script></head></html>"},
      {"<!DOCTYPE html>\n<HTML><HEAD lang=\"en\">\n<meta charset=utf-8></HEAD></HTML>",
       "<!DOCTYPE html>\n<HTML><HEAD lang=\"en\">" + script + "\n<meta charset=utf-8></HEAD></HTML>"},
      // <header> is no head; without a head the script goes first of all.
      {"<body><header>x</header></body>", script + "<body><header>x</header></body>"},
      {"", script},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(inject_bridge(html), expected) << html;
}

TEST(Bridge, PublishesOneWindowPropertyWithoutFileSystemFunctions) {
  const std::string_view script = bridge_script();
  EXPECT_NE(script.find("__SELVANE_SHELL__"), std::string_view::npos);
  // The page reaches the shell only through invoke, listen and dialog on one global. There are no
  // file-system calls, and no closing script tag that would end the inline script early.
  EXPECT_NE(script.find("invoke, listen, dialog"), std::string_view::npos);
  for (const char* absent : {"readFile", "writeFile", "readDir", "fs:", "</script"}) {
    EXPECT_EQ(script.find(absent), std::string_view::npos) << absent;
  }
}

// 64 lowercase hex digits hold 256 bits, and two tokens must differ. token_equals accepts only
// equal, non-empty texts: a 63-digit prefix and two empty texts do not match.
TEST(Token, SixtyFourHexDigitsFreshEachTime) {
  const auto a = make_token();
  const auto b = make_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(token_equals(*a, *a));
  EXPECT_FALSE(token_equals(*a, *b));
  EXPECT_FALSE(token_equals(*a, a->substr(0, 63)));
  EXPECT_FALSE(token_equals(*a, ""));
  EXPECT_FALSE(token_equals("", ""));
}

TEST(Context, SelvaneIdentityAndMainWindow) {
  const Context c = build_context();
  EXPECT_EQ(c.product_name, "Selvane Desktop");
  EXPECT_EQ(c.main_binary_name, "selvane");
  EXPECT_EQ(c.version, "0.2.0");
  EXPECT_EQ(c.semver.major, 0u);
  EXPECT_EQ(c.semver.minor, 2u);
  EXPECT_EQ(c.semver.patch, 0u);
  EXPECT_TRUE(c.semver.pre_release.empty() && c.semver.build.empty());
  EXPECT_EQ(c.identifier, "org.selvane.desktop");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Selvane - Dendritic Analysis Platform");
  EXPECT_EQ(w.width, 1400.0);
  EXPECT_EQ(w.height, 900.0);
  EXPECT_TRUE(w.center && w.resizable && w.devtools && w.visible && w.focus && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_EQ(c.default_icon.width, 16u);
  EXPECT_EQ(c.default_icon.height, 16u);
  // The default icon is 16 by 16 pixels at 4 bytes each, 16 × 16 × 4 = 1024 bytes.
  EXPECT_EQ(c.default_icon.rgba.size(), 1024u);
}

TEST(Context, SemverParsing) {
  const auto full = parse_semver("1.22.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->minor, 22u);
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  // Refused inputs: fewer than three numbers, a non-digit, a leading zero, an empty pre-release or
  // build after - or +, a leading sign, and an empty number.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace selvane::shell
