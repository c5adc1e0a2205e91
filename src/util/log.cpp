/*
 * Filters and writes the process's log events. Filter::parse turns comma-separated directive text
 * into target and level pairs, sorted longest target first, and admits lets the first pair whose
 * target covers the event's decide. A Logger formats each admitted event with format_line. It
 * pushes a plain copy to a LineWriter, whose own thread drains a bounded queue into a sink, and
 * writes a second copy, coloured if asked, straight to a console stream. install sets one logger
 * for the whole process, and the free functions enabled and event reach it through an atomic
 * pointer.
 */
#include "util/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "util/ascii.h"
#include "util/log_sink.h"

namespace selvane::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

namespace {

// 0 for "off", the Level's number otherwise; none for a word that names no level.
std::optional<int> parse_level(std::string_view text) {
  // Level words match in any ASCII case, so "Debug" and "DEBUG" both parse.
  const std::string word = util::ascii_lower(text);
  if (word == "off") return 0;
  if (word == "error") return static_cast<int>(Level::Error);
  if (word == "warn") return static_cast<int>(Level::Warn);
  if (word == "info") return static_cast<int>(Level::Info);
  if (word == "debug") return static_cast<int>(Level::Debug);
  if (word == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A directive's target covers the event's target when equal or when the event's target continues
// it with "::" (so "selvane" covers "selvane::database" but not "selvanex").
bool covers(std::string_view directive, std::string_view target) {
  // An empty directive target, produced by a bare level such as "warn", covers every event target.
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  if (target.size() == directive.size()) return true;
  return target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // Using <= lets the loop see the empty piece after a trailing comma, and the whole of an empty
  // text. Empty pieces are skipped, so "" gives a filter with no directives.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view part = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;

    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is tried as a level first, so a target spelled like a level, such as "info",
      // can only be written as "info=trace".
      if (auto level = parse_level(part)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(part)) {
        filter.directives_.push_back({std::string(part), static_cast<int>(Level::Trace)});
      } else {
        return std::unexpected(fmt::format("invalid filter directive '{}': not a level or a target", part));
      }
      continue;
    }
    const std::string_view target = trim(part.substr(0, eq));
    const std::string_view level_text = trim(part.substr(eq + 1));
    if (!valid_target(target)) {
      return std::unexpected(fmt::format("invalid filter directive '{}': invalid target '{}'", part, target));
    }
    const auto level = parse_level(level_text);
    if (!level) {
      return std::unexpected(
          fmt::format("invalid filter directive '{}': unknown level '{}' (expected error, warn, info, debug, "
                      "trace or off)",
                      part, level_text));
    }
    filter.directives_.push_back({std::string(target), *level});
  }
  // Longest target first, so the most specific directive is met first; later duplicates of the
  // same target win, as the user wrote them last.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // Each adjacent pair with the same target drops its earlier member. i is not advanced after an
  // erase, so a run of three collapses to its last entry.
  for (std::size_t i = 0; i + 1 < filter.directives_.size();) {
    if (filter.directives_[i].target == filter.directives_[i + 1].target) {
      filter.directives_.erase(filter.directives_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return filter;
}

bool Filter::admits(Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    // The first covering directive decides alone, even when it refuses. For example, with
    // "selvane=warn,selvane::db=trace", an event from "selvane::db::io" is judged by selvane::db's
    // bound, while one from "selvane::ui" is judged by selvane's.
    if (covers(d.target, target)) return static_cast<int>(level) <= d.max_level;
  }
  // With no covering directive only errors pass, so an empty filter logs errors alone.
  return level == Level::Error;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Integer division truncates toward zero, so a time before 1970 leaves a negative remainder;
  // borrowing one second brings the fraction back into 0..999999. Example: -1,500,000 µs gives -1
  // s and -500,000, which becomes -2 s and 500,000.
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "<unknown time>";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

}  // namespace

std::string format_line(std::optional<std::chrono::system_clock::time_point> time, Level level,
                        std::string_view target, std::string_view message, Fields fields, bool colour) {
  const std::string stamp = time ? format_timestamp(*time) : std::string("<unknown time>");
  std::string line;
  line.reserve(stamp.size() + target.size() + message.size() + 16);
  if (colour) {
    line += kDim;
    line += stamp;
    line += kReset;
    line += ' ';
    line += level_colour(level);
    // The level name is right-aligned to five characters, the length of "ERROR" and "DEBUG", so
    // the messages line up.
    line += fmt::format("{:>5}", level_name(level));
    line += kReset;
    line += ' ';
    line += kDim;
    line += target;
    line += ':';
    line += kReset;
  } else {
    line += stamp;
    line += ' ';
    line += fmt::format("{:>5}", level_name(level));
    line += ' ';
    line += target;
    line += ':';
  }
  line += ' ';
  line += message;
  for (const Field& field : fields) {
    line += ' ';
    if (colour) {
      line += kItalic;
      line += field.name;
      line += kReset;
      line += kDim;
      line += '=';
      line += kReset;
    } else {
      line += field.name;
      line += '=';
    }
    line += field.value;
  }
  line += '\n';
  return line;
}

// Colour stays on when the text is null or empty; any non-empty value turns it off.
bool console_colour_enabled(const char* no_color) { return no_color == nullptr || no_color[0] == '\0'; }

LineWriter::LineWriter(Sink sink, std::size_t capacity) : sink_(std::move(sink)), capacity_(capacity) {
  thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() { shutdown(); }

bool LineWriter::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // A full queue or a stopping writer drops the line rather than blocking the caller; the false
    // return is the only sign of the drop.
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

void LineWriter::flush() {
  std::unique_lock lock(mutex_);
  // Waits until every queued line has been taken and the last one has come back from the sink.
  // busy_ covers the line that has left the queue but is not yet written.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void LineWriter::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The join is skipped when shutdown runs on the writer thread itself, because joining one's own
  // thread throws.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LineWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Lines queued before the stop are still written; the loop ends only when the queue is empty.
    if (queue_.empty()) break;  // stopping and drained
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // The lock is released while the sink runs, so push and flush are not held up by a slow write.
    lock.unlock();
    try {
      sink_(line);
    } catch (...) {
      // A failing output never reaches the code that logged.
    }
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

LineWriter::Sink LineWriter::fd_sink(int fd) {
  // Every copy of the returned function shares this pointer, so the descriptor is closed only when
  // the last copy is destroyed.
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  return [owned](std::string_view line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(*owned, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // ignored: the event's code never hears of it
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  };
}

Logger::Logger(Filter filter, std::shared_ptr<LineWriter> file, std::FILE* console, bool console_colour)
    : filter_(std::move(filter)),
      file_(std::move(file)),
      console_(console),
      console_colour_(console_colour) {}

bool Logger::enabled(Level level, std::string_view target) const {
  // Events take the filter lock shared so they can test it at the same time; replace_filter takes
  // it exclusively.
  std::shared_lock lock(filter_mutex_);
  return filter_.admits(level, target);
}

void Logger::write(Level level, std::string_view target, std::string_view message, Fields fields) {
  if (!enabled(level, target)) return;
  const auto now = std::chrono::system_clock::now();
  // The time is read once, so the file line and the console line carry the same stamp. The file
  // always gets the uncoloured form.
  if (file_) file_->push(format_line(now, level, target, message, fields, false));
  if (console_ != nullptr) {
    const std::string line = format_line(now, level, target, message, fields, console_colour_);
    std::lock_guard lock(console_mutex_);
    std::fwrite(line.data(), 1, line.size(), console_);
    std::fflush(console_);
  }
}

void Logger::replace_filter(Filter filter) {
  std::unique_lock lock(filter_mutex_);
  filter_ = std::move(filter);
}

std::expected<void, std::string> FilterHandle::reload(Filter filter) const {
  auto logger = logger_.lock();
  // The handle holds the logger weakly, so a reload after the logger is gone fails instead of
  // keeping it alive.
  if (!logger) return std::unexpected(std::string("the logger no longer exists"));
  logger->replace_filter(std::move(filter));
  return {};
}

namespace {

// Installed once and kept for the life of the process; events read the raw pointer.
std::atomic<Logger*> g_logger{nullptr};
std::shared_ptr<Logger> g_logger_owner;
std::mutex g_install_mutex;

}  // namespace

std::expected<void, std::string> install(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_install_mutex);
  // A second install is refused, so the raw pointer that events read stays valid for the rest of
  // the process.
  if (g_logger_owner) return std::unexpected(std::string("a process-wide logger has already been installed"));
  g_logger_owner = std::move(logger);
  // The release store pairs with the acquire load in installed(), so a thread that sees the
  // pointer also sees the fully constructed logger.
  g_logger.store(g_logger_owner.get(), std::memory_order_release);
  return {};
}

Logger* installed() { return g_logger.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
  Logger* logger = installed();
  return logger != nullptr && logger->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  if (Logger* logger = installed()) logger->write(level, target, message, fields);
}

}  // namespace selvane::log
