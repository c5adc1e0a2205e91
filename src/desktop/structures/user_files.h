#pragma once
// Where the user's files live and how they are read. They are written through
// util::write_file_atomically (util/atomic_write.h).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::desktop {

// The application identifier; the log folder is named after it.
inline constexpr const char* kApplicationIdentifier = "org.selvane.desktop";

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; none when neither is set.
std::optional<std::filesystem::path> user_data_home();

// The whole file as bytes; the error is the operating system's text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

// Whether a dialog answer is a location of the form scheme://... (such as "file:///home/x.png")
// rather than a plain path: a letter, then letters, digits, "+", "-" or ".", then "://".
bool is_url_form(std::string_view answer);

}  // namespace selvane::desktop
