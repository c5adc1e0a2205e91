#include "desktop/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "util/log.h"

namespace selvane::desktop {

namespace {

constexpr std::size_t kShortestName = 10;
constexpr std::size_t kLongestName = 34;

// The table's names grouped by length, so a name is compared only with names of its own length
// and a length no command has is refused without looking at a byte.
struct NameIndex {
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;

  NameIndex() {
    for (const CommandSpec& spec : command_table()) by_length[std::strlen(spec.name)].push_back(&spec);
  }
};

const NameIndex& name_index() {
  static const NameIndex index;
  return index;
}

class DroppingSink final : public desktop::EventSink {
 public:
  void emit(const std::string&, const std::string&) override {}
};

// Command bodies may block (dialogs, the database lock, long computations), so the pool is larger
// than the core count and separate from the shell's io threads. It is never destroyed: joining it
// at exit would wait for whatever long command is still running when the window closes.
boost::asio::thread_pool& command_pool() {
  static auto* pool = new boost::asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

desktop::Reply run_command(AppState& state, const CommandSpec& spec, nlohmann::json args,
                         std::shared_ptr<desktop::EventSink> events) {
  auto taken = take_arguments(spec, std::move(args));
  if (!taken) return {false, std::move(taken.error())};
  if (!events) events = std::make_shared<DroppingSink>();
  CommandContext context{state, std::move(events), spec.name};
  try {
    CommandResult result = spec.body(context, *taken);
    if (!result) return {false, std::move(result.error())};
    // Texts from users' files need not be UTF-8; they travel with replacement characters.
    return {true, std::move(*result).take_text()};
  } catch (const std::exception& e) {
    const std::string text = fmt::format("Command {} failed: {}", spec.name, e.what());
    log::error("selvane::dispatch", text);
    return {false, text};
  } catch (...) {
    const std::string text = fmt::format("Command {} failed", spec.name);
    log::error("selvane::dispatch", text);
    return {false, text};
  }
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandSpec* spec : name_index().by_length[name.size()]) {
    if (std::memcmp(spec->name, name.data(), name.size()) == 0) return spec;
  }
  return nullptr;
}

std::string command_not_found(const std::string& name) { return fmt::format("Command {} not found", name); }

bool dispatch_invoke(AppState& state, const std::string& name, nlohmann::json args,
                     std::shared_ptr<desktop::EventSink> events, desktop::ReplyFn reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  boost::asio::post(command_pool(), [&state, spec, args = std::move(args), events = std::move(events),
                                     reply = std::move(reply)]() mutable {
    desktop::Reply answer = run_command(state, *spec, std::move(args), std::move(events));
    try {
      reply(std::move(answer));
    } catch (const std::exception& e) {
      log::error("selvane::dispatch", fmt::format("Reply of command {} failed: {}", spec->name, e.what()));
    }
  });
  return true;
}

desktop::Reply invoke_command_sync(AppState& state, const std::string& name, nlohmann::json args,
                                 std::shared_ptr<desktop::EventSink> events) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return {false, command_not_found(name)};
  return run_command(state, *spec, std::move(args), std::move(events));
}

}  // namespace selvane::desktop
