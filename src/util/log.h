#pragma once
// Structured logging for the whole back end. An event has a level, a target ("selvane::database"),
// a message and optionally named fields; it is written when the live filter admits its level for
// its target. Until a logger is installed (desktop: init_logging), every event is dropped.
//
//   log::info("selvane::database", "Opened database", {{"path", path_text}});
//
// Build costly messages only when they will be written: `if (log::enabled(...))`.
// The set-up side (filter, line format, writer thread, installation) is in util/log_sink.h.
#include <initializer_list>
#include <string_view>

namespace selvane::log {

// Ordered from most to least severe; a filter admitting a level admits every more severe one.
enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", ... (no padding).
std::string_view level_name(Level level);

struct Field {
  std::string_view name;
  std::string_view value;
};
using Fields = std::initializer_list<Field>;

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Trace, target, message, fields);
}

}  // namespace selvane::log
