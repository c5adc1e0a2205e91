#pragma once
// What the log commands reach of the logging set-up: the log directory (fixed for the run), the
// handle that replaces the live filter, the level text last asked for and the retention in days.
#include <cstdint>
#include <filesystem>
#include <string>

#include "desktop/state/locked.h"
#include "util/log_sink.h"

namespace selvane::desktop {

struct LoggingState {
  LoggingState(std::filesystem::path dir, log::FilterHandle handle, std::string level_text,
               std::uint32_t retention)
      : log_dir(std::move(dir)),
        filter(std::move(handle)),
        level(std::move(level_text)),
        retention_days(retention) {}

  const std::filesystem::path log_dir;
  const log::FilterHandle filter;
  // What `set_log_level` last accepted, verbatim; never read back by the filter.
  Locked<std::string> level;
  // The value the start-up purge used, then whatever `set_log_retention` set.
  Locked<std::uint32_t> retention_days;
};

}  // namespace selvane::desktop
