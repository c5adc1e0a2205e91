#pragma once
// The page's files as the program carries them: each one brotli-compressed, keyed by its path below
// the built page folder ("/index.html", "/dist/main.js"). A table is sorted by key so that a lookup is
// a binary search over constant data; nothing is built at run time and an asset is decompressed only
// when it is asked for.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace selvane::shell {

struct Asset {
  std::string_view path;          // "/" followed by the path below the page folder
  std::string_view content_type;  // the type the server answers it with
  std::string_view compressed;    // one brotli stream
  std::size_t size;               // bytes after decompression
};

// The assets embedded when the program was built (generated from the built page), sorted by path.
std::span<const Asset> embedded_assets();

// The asset of `path` in a table sorted by path, or null.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// The asset's original bytes, or the decoder's complaint when the stream is damaged.
std::expected<std::string, std::string> decompress_asset(const Asset& asset);

// One brotli stream of `data` (quality 0 to 11). Used by the build step and by tests.
std::string compress_brotli(std::string_view data, int quality);

// The content type of a file by its extension; text types carry charset=utf-8.
std::string_view content_type_for(std::string_view path);

}  // namespace selvane::shell
