#pragma once
// The road of a command: the shell hands every call of the page to `dispatch_invoke`, which matches
// the name against the command table and starts the command as a task on the command pool. The
// task takes the arguments (command_table.h), runs the body and replies once.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/command.h"
#include "desktop/channel.h"

namespace selvane::desktop {

struct AppState;

// The 97 commands (command_table.cpp).
const std::vector<CommandSpec>& command_table();

// The command of that name: exact, case-sensitive, nothing trimmed. Null when there is none.
const CommandSpec* find_command(std::string_view name);

// Takes the call when the name is a command: the body then runs on the command pool, never on the
// calling thread, and `reply` is called once from there; a command marked `answers_at_once`
// (cancel_operation) runs and replies on the calling thread before this returns. Returns false for
// any other name, without replying (the shell answers "Command {} not found").
bool dispatch_invoke(AppState& state, const std::string& name, nlohmann::json args,
                     std::shared_ptr<desktop::EventSink> events, desktop::ReplyFn reply);

// The same on the calling thread, for tools and tests: an unknown name answers the error
// "Command {} not found"; `events` may be null.
desktop::Reply invoke_command_sync(AppState& state, const std::string& name, nlohmann::json args,
                                 std::shared_ptr<desktop::EventSink> events);

// The command pool's threads: as many as serve calls while none waits, as many as there are now
// (threads serving in the place of waiting ones included), and the most there were at once since
// the pool started or since `restart_command_pool_peak`.
struct CommandPoolThreads {
  std::size_t serving = 0;
  std::size_t now = 0;
  std::size_t peak = 0;
};
CommandPoolThreads command_pool_threads();
// Starts the peak count again from the threads there are now.
void restart_command_pool_peak();

// The text of an unknown name.
std::string command_not_found(const std::string& name);

}  // namespace selvane::desktop
