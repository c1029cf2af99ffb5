#pragma once

#include <optional>
#include <string_view>

#include "protocol/command.hpp"
#include "service/shelf_commands.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// Carries out one command with the handler its action selects. Never waits.
// For Shutdown it gives back ServeError::Shutdown: the caller writes the
// replies to the commands before it, then calls end_process_on_shutdown(),
// and ends serving if that returns.
HandlerResult execute_command(const protocol::Command& command, ShelfRegistry& registry);

// The whole reply line, line feed included, of a command whose reply never
// varies and that has no effect (Ping), encoded once; nothing for any other
// action. The caller appends it in place of carrying the command out.
std::optional<std::string_view> fixed_reply_line(protocol::Action action);

// Logs that a Shutdown command arrived and ends the process at once with
// status 0, deleting nothing: the one way from a Shutdown to the end of the
// process. Returns only when Ctrl+C has claimed the end first
// (process_end.hpp): the caller then closes its connection without a reply.
void end_process_on_shutdown();

}  // namespace marblecove::service
