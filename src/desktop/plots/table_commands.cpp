// Eigenvalue tables from CSV files: their row count and descriptive columns (load_csv_info), their
// hexplot points (get_interactive_hexplot) and a PNG figure of them (generate_plot).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/json_values.h"
#include "desktop/json_writer.h"
#include "desktop/plots/plot_commands.h"
#include "morphology/text_scan.h"
#include "plots/csv_table.h"
#include "plots/hexplot.h"
#include "plots/plot_image.h"
#include "util/os_error.h"

namespace selvane::desktop {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Fields follow the order of kFields. csvPath, title, width and height must be given, while
// colorBy and metric may be missing or null.
struct PlotConfig {
  std::string csv_path;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> color_by;
  std::optional<std::string> metric;
};

constexpr const char* kFields[6] = {"csvPath", "title", "width", "height", "colorBy", "metric"};

// The record by key from an object, or by position from an array of exactly six values.
std::expected<PlotConfig, std::string> read_plot_config(const json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct PlotConfig", describe_json_value(value)));
  }
  // The array form is positional, so it must hold exactly six values. It cannot leave out colorBy
  // or metric, but it may hold null in them.
  if (value.is_array() && value.size() != 6) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct PlotConfig with 6 elements", value.size()));
  }
  const json* fields[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    if (value.is_array()) {
      fields[i] = &value[i];
    } else if (auto it = value.find(kFields[i]); it != value.end()) {
      fields[i] = &*it;
    } else if (i < 4) {
      return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
    }
  }
  const ArgKind kinds[6] = {ArgKind::Text, ArgKind::Text, ArgKind::U32,
                            ArgKind::U32,  ArgKind::Text, ArgKind::Text};
  for (std::size_t i = 0; i < 6; ++i) {
    // Absent fields and null colorBy or metric are skipped. Every remaining field is checked for
    // its kind here, and the gets below rely on those checks.
    if (fields[i] == nullptr || (i >= 4 && fields[i]->is_null())) continue;
    if (auto error = check_kind(*fields[i], kinds[i])) return std::unexpected(*error);
    // A list in field order has no keys for argument taking to check its texts by.
    if (auto error = check_text_value(kFields[i], *fields[i])) return std::unexpected(*error);
  }
  PlotConfig config;
  config.csv_path = fields[0]->get<std::string>();
  config.title = fields[1]->get<std::string>();
  config.width = fields[2]->get<std::uint32_t>();
  config.height = fields[3]->get<std::uint32_t>();
  if (fields[4] != nullptr && fields[4]->is_string()) config.color_by = fields[4]->get<std::string>();
  if (fields[5] != nullptr && fields[5]->is_string()) config.metric = fields[5]->get<std::string>();
  return config;
}

PlotConfig config_of(const Args& args) {
  // The command table checked the record before the body ran.
  return *read_plot_config(args.json("config"));
}

// ---- where plot images go ------------------------------------------------------------------------------

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache.
std::expected<fs::path, std::string> cache_home() {
  // A relative or empty XDG_CACHE_HOME is ignored and HOME is tried instead; for example,
  // XDG_CACHE_HOME=cache with HOME=/home/u gives /home/u/.cache.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home) / ".cache";
  return std::unexpected(std::string("No cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path"));
}

// Creates each missing folder of `path` with mode 0700.
std::expected<void, std::string> make_folders(const fs::path& path) {
  fs::path partial;
  // Walks the components from the root down, so an absolute path first tries "/". EEXIST counts as
  // success, and folders that already exist keep their mode.
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("{}: {}", partial.string(), util::os_error_text(errno)));
    }
  }
  return {};
}

// A folder only this user can enter: created 0700, refused when it is a link or another user's,
// tightened to 0700 when it was left open.
std::expected<fs::path, std::string> private_plot_folder() {
  auto base = cache_home();
  if (!base) return std::unexpected(base.error());
  const fs::path folder = *base / "selvane" / "plots";
  if (auto made = make_folders(folder); !made) return std::unexpected(made.error());
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_DIRECTORY
  // when it is not a folder. The ownership and mode checks then use this descriptor, so they
  // examine the very folder that was opened.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", folder.string(), util::os_error_text(errno)));
  struct stat info {};
  std::optional<std::string> refusal;
  if (::fstat(fd, &info) != 0) {
    refusal = util::os_error_text(errno);
  } else if (info.st_uid != ::geteuid()) {
    refusal = "the folder belongs to another user";
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    refusal = util::os_error_text(errno);
  }
  ::close(fd);
  // The descriptor has already been closed on every branch before a refusal is reported.
  if (refusal) return std::unexpected(fmt::format("{}: {}", folder.string(), *refusal));
  return folder;
}

// Writes `bytes` to a new file of the folder: "selvane_plot_{seconds}.png", or with "_1", "_2", ...
// before ".png" when that name is taken. Never opens an existing file or follows a link.
std::expected<fs::path, std::string> write_new_image(const fs::path& folder, std::int64_t seconds,
                                                     const std::string& bytes) {
  constexpr int kAttempts = 1000;
  for (int k = 0; k < kAttempts; ++k) {
    const std::string name = k == 0 ? fmt::format("selvane_plot_{}.png", seconds)
                                    : fmt::format("selvane_plot_{}_{}.png", seconds, k);
    const fs::path path = folder / name;
    // With O_CREAT and O_EXCL the open fails with EEXIST when the name exists, which moves on to
    // the next suffix. At most 1000 names, k = 0 to 999, are tried for one second.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("{}: {}", path.string(), util::os_error_text(errno)));
    }
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes from the offset reached, and a
    // call interrupted by a signal is retried.
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no errno, so it is reported as EIO. The partly written file
        // is removed so no truncated image is left behind.
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(fmt::format("{}: {}", path.string(), util::os_error_text(error)));
      }
      written += static_cast<std::size_t>(n);
    }
    // A failing close is treated like a failed write, and the file is unlinked here too.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("{}: {}", path.string(), util::os_error_text(error)));
    }
    return path;
  }
  return std::unexpected(fmt::format("{}: every image name of second {} is taken", folder.string(), seconds));
}

}  // namespace

std::optional<std::string> check_plot_config(const json& value) {
  auto config = read_plot_config(value);
  if (!config) return config.error();
  return std::nullopt;
}

CommandResult load_csv_info(CommandContext&, const Args& args) {
  ordered_json j = ordered_json::object();
  auto rows = plots::load_eigenvalue_csv(args.text("csvPath"));
  // The failure answer keeps the same four keys as the success answer, with zero rows and an empty
  // column list.
  if (!rows) {
    j["success"] = false;
    j["numRows"] = 0;
    j["metadataColumns"] = ordered_json::array();
    j["error"] = "Failed to load CSV: " + rows.error();
    return answer(std::move(j));
  }
  // A set holds each metadata key once across all rows and yields them sorted; rows with {region,
  // type} and {type, age} give [age, region, type].
  std::set<std::string> columns;
  for (const auto& row : *rows) {
    for (const auto& [key, value] : row.metadata) columns.insert(key);
  }
  j["success"] = true;
  j["numRows"] = rows->size();
  j["metadataColumns"] = std::vector<std::string>(columns.begin(), columns.end());
  j["error"] = nullptr;
  return answer(std::move(j));
}

CommandResult get_interactive_hexplot(CommandContext&, const Args& args) {
  const PlotConfig config = config_of(args);
  ordered_json j = ordered_json::object();
  auto rows = plots::load_eigenvalue_csv(config.csv_path);
  if (!rows) {
    j["success"] = false;
    j["points"] = nullptr;
    j["error"] = "Failed to load CSV: " + rows.error();
    return answer(std::move(j));
  }
  // Written straight: six points for every row of the table (at most 210 bytes each besides the
  // category).
  JsonWriter w(rows->size() * 6 * 210 + 64);
  w.begin_object();
  w.field("success", true);
  w.key("points");
  w.begin_array();
  for (const auto& row : *rows) {
    // Points into the row's own map, so it stays valid while rows lives. A missing colorBy, or a
    // row without that column, gives a null category.
    const std::string* category = nullptr;
    if (config.color_by) {
      if (auto it = row.metadata.find(*config.color_by); it != row.metadata.end()) category = &it->second;
    }
    // Each row yields the six points of norm_polar2_sixfold. Every point carries the row's three
    // eigenvalues and the metric label "L2", whatever config.metric holds.
    for (const plots::HexXY& p :
         plots::norm_polar2_sixfold(row.eigenvalue1, row.eigenvalue2, row.eigenvalue3)) {
      w.begin_object();
      w.field("x", p.x);
      w.field("y", p.y);
      w.field("metric", "L2");
      w.field("eigenvalue1", row.eigenvalue1);
      w.field("eigenvalue2", row.eigenvalue2);
      w.field("eigenvalue3", row.eigenvalue3);
      w.key("category");
      if (category != nullptr) {
        w.value(*category);
      } else {
        w.null();
      }
      w.end_object();
    }
  }
  w.end_array();
  w.field("error", nullptr);
  w.end_object();
  return written_answer(std::move(w));
}

CommandResult generate_plot(CommandContext&, const Args& args) {
  const PlotConfig config = config_of(args);
  // Every failure of this command is an ordinary answer with success false, not a command error.
  auto failure = [](std::string error) {
    ordered_json j = ordered_json::object();
    j["success"] = false;
    j["imagePath"] = nullptr;
    j["error"] = std::move(error);
    return answer(std::move(j));
  };
  auto rows = plots::load_eigenvalue_csv(config.csv_path);
  if (!rows) return failure("Failed to load CSV: " + rows.error());

  auto folder = private_plot_folder();
  if (!folder) return failure("Failed to generate plot: " + folder.error());
  // The folder path is checked as UTF-8 before rendering, because the final path is sent back as a
  // JSON string in imagePath.
  if (!morphology::text_scan::is_valid_utf8(folder->native())) return failure("Invalid output path");
  auto png = plots::render_plot_png(*rows, config.title, config.width, config.height, config.color_by);
  if (!png) return failure("Failed to generate plot: " + png.error());
  // Whole seconds since the epoch name the file, so two images written in the same second get the
  // _1, _2 suffixes.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto path = write_new_image(*folder, seconds, *png);
  if (!path) return failure("Failed to generate plot: " + path.error());

  ordered_json j = ordered_json::object();
  j["success"] = true;
  j["imagePath"] = path->string();
  j["error"] = nullptr;
  return answer(std::move(j));
}

}  // namespace selvane::desktop
