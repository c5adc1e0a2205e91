#pragma once
// Where the user's files live and how they are written.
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

// Replaces the file's content through a temporary file in the same folder and a rename, so a failed
// write never destroys the old content. The error is the operating system's text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view content);

// The whole file as bytes; the error is the operating system's text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

}  // namespace selvane::desktop
