#pragma once
// When an import that stores file after file in one transaction must stop storing. After a full disk
// every later write meets the same failure; after some failures (a full disk, an I/O error) SQLite
// rolls the open transaction back by itself, and later writes would each commit on their own, outside
// the import's transaction and its deferred reference checks. Both imports then store nothing more and
// give every file not stored that one cause.
#include <optional>
#include <string>
#include <string_view>

namespace selvane::desktop {

// SQLite's text for SQLITE_FULL.
inline constexpr std::string_view kDiskFull = "database or disk is full";

// The cause that ends storing after the failed write `error`: the full disk, or the error itself when
// SQLite has ended the import's transaction (`transaction_ended`); nothing when storing can go on.
inline std::optional<std::string> storing_stop_cause(std::string_view error, bool transaction_ended) {
  if (error.find(kDiskFull) != std::string_view::npos) return std::string(kDiskFull);
  if (transaction_ended) return std::string(error);
  return std::nullopt;
}

// The last of an import's errors when storing stopped for `cause`.
inline std::string import_stopped_text(std::string_view cause) { return "Import stopped: " + std::string(cause); }

}  // namespace selvane::desktop
