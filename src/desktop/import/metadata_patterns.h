#pragma once
// Metadata read from file names: a pattern such as "{species}_{brain_region}_{filename}.swc" is split
// into segments at every "_" and "/", literal segments must match, placeholders capture. The command
// tries the patterns on every workspace file and answers what each captured; it changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"
#include "desktop/state/directory_state.h"

namespace selvane::desktop {

struct MetadataPattern {
  std::string id;  // the page's own; not used
  std::string name;
  std::string pattern;
  std::int32_t priority = 0;  // lower first
};

std::expected<MetadataPattern, std::string> read_metadata_pattern(const nlohmann::json& value);
std::optional<std::string> check_metadata_pattern(const nlohmann::json& value);

// The text without every trailing ".swc" (case-sensitive, repeatedly): a prefix of the argument.
std::string_view trim_swc_suffix(std::string_view text);

// The captures of one pattern on one relative path; none when it does not match.
std::optional<ExtractedMetadata> match_pattern(std::string_view pattern, std::string_view relative_path);

// {patterns: [MetadataPattern]} -> [MetadataPreview], one per workspace file in list order.
CommandResult preview_metadata(CommandContext& context, const Args& args);

}  // namespace selvane::desktop
