/*
 * Looks up, unpacks and packs the embedded page files and names their content types. find_asset
 * relies on the table being sorted by path, decompress_asset checks each stream against the
 * recorded size, compress_brotli produces streams of the kind such tables hold, and
 * content_type_for maps the extension of a file name to a type.
 */
#include "shell/asset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace selvane::shell {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  // lower_bound needs the table sorted by path in byte-wise string_view order; in an unsorted
  // table an asset that is present can be missed.
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const Asset& a, std::string_view key) { return a.path < key; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  // decoded carries the buffer size in and the bytes written out; a stream that decodes to more
  // than size fails for lack of room, and a shorter one is caught by the comparison below.
  std::size_t decoded = asset.size;
  const auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
                                              &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected("damaged brotli stream for asset " + std::string(asset.path));
  }
  return out;
}

std::string compress_brotli(std::string_view data, int quality) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(data.size());
  if (bound == 0) bound = data.size() + 1024;  // the bound is unknown for very large inputs
  std::string out(bound, '\0');
  std::size_t encoded = bound;
  // Quality outside 0 to 11 is clamped, so a quality of 20 encodes at 11.
  if (!BrotliEncoderCompress(std::clamp(quality, BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY),
                             BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &encoded,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    // An empty string is what callers get when the encoder fails.
    return {};
  }
  // The buffer was sized for the worst case, so it is cut down to the bytes written.
  out.resize(encoded);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".ts", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  }};
  // Only the last path component is searched for a dot, so "/v1.2/app" has no extension and gets
  // the octet-stream default.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // Extensions match regardless of case: "/a/b.min.JS" takes ".JS", which is lowered to ".js"
    // and found in the table.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : types) {
      if (suffix == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace selvane::shell
