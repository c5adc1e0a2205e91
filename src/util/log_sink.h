#pragma once
// The set-up side of logging: the live filter, the line format, the file writer thread and the
// process-wide logger. One line per event, the same text in the file and on the console (the
// console adds colour):
//   2026-03-04T16:06:07.123456Z  INFO selvane: Selvane desktop starting (log level: info)
// File lines pass through a bounded queue to one writer thread, so logging never waits for the disk;
// a full queue drops the new line. Console lines are written directly on the event's thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/log.h"

namespace selvane::log {

// A list of directives separated by commas. Each directive is one of
//   LEVEL            every target, that level and more severe ("debug")
//   TARGET=LEVEL     targets equal to TARGET or below it ("selvane::database", "selvane=warn")
//   TARGET           the same at every level
// LEVEL is error, warn, info, debug, trace or off, in any case. The directive with the longest
// matching target decides; an event no directive matches is admitted only at error level, so a
// filter without directives (the empty text) keeps errors and nothing else.
class Filter {
 public:
  static std::expected<Filter, std::string> parse(std::string_view text);
  bool admits(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0 = off, else the most verbose admitted Level
  };
  std::vector<Directive> directives_;  // longest target first
};

// The UTC time stamp of a log line: "2026-03-04T16:06:07.123456Z".
std::string format_timestamp(std::chrono::system_clock::time_point time);

// One complete line, line feed included. With colour the time stamp, target and "=" are dimmed,
// the level coloured and field names set in italics.
std::string format_line(std::optional<std::chrono::system_clock::time_point> time, Level level,
                        std::string_view target, std::string_view message, Fields fields, bool colour);

// Colour on the console unless NO_COLOR holds a non-empty value (`no_color` is its value or none).
bool console_colour_enabled(const char* no_color);

// The file side: a bounded queue of complete lines drained, in order, by one writer thread.
class LineWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;
  using Sink = std::function<void(std::string_view)>;

  // `sink` runs on the writer thread only; the thread starts here.
  explicit LineWriter(Sink sink, std::size_t capacity = kDefaultCapacity);
  ~LineWriter();  // shutdown()
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Never waits: false when the queue is full or the writer has stopped (the line is lost).
  bool push(std::string line);
  // Waits until every line queued so far has reached the sink.
  void flush();
  // Writes what is still queued, then stops the thread. Later pushes are dropped.
  void shutdown();

  // Writes to an open file descriptor, which the writer then owns and closes.
  static Sink fd_sink(int fd);

 private:
  void run();

  Sink sink_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Filter plus outputs. The filter can be replaced at any time; events already past it finish.
class Logger {
 public:
  // `file` and `console` may each be absent.
  Logger(Filter filter, std::shared_ptr<LineWriter> file, std::FILE* console, bool console_colour);

  bool enabled(Level level, std::string_view target) const;
  void write(Level level, std::string_view target, std::string_view message, Fields fields);
  void replace_filter(Filter filter);

 private:
  mutable std::shared_mutex filter_mutex_;
  Filter filter_;
  std::shared_ptr<LineWriter> file_;
  std::FILE* console_;
  bool console_colour_;
  std::mutex console_mutex_;
};

// Replaces the live filter of one logger from any thread.
class FilterHandle {
 public:
  FilterHandle() = default;
  explicit FilterHandle(std::weak_ptr<Logger> logger) : logger_(std::move(logger)) {}
  // Fails when the logger no longer exists.
  std::expected<void, std::string> reload(Filter filter) const;

 private:
  std::weak_ptr<Logger> logger_;
};

// Makes `logger` the process-wide one. Once only: a second call fails and changes nothing.
std::expected<void, std::string> install(std::shared_ptr<Logger> logger);
// The installed logger, or null.
Logger* installed();

}  // namespace selvane::log
