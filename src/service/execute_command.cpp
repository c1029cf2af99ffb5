#include "service/execute_command.hpp"

#include <array>

#include "logging/log.hpp"
#include "platform/process.hpp"

namespace marblecove::service {

namespace {

using protocol::Action;
using protocol::Command;

HandlerResult ping(const Command&, ShelfRegistry&) {
  return protocol::Response{protocol::ResponseStatus::Ok, "pong", std::nullopt, std::nullopt};
}

HandlerResult shutdown(const Command&, ShelfRegistry&) {
  return std::unexpected(ServeError::Shutdown);
}

using Handler = HandlerResult (*)(const Command&, ShelfRegistry&);

// Indexed by Action, in its declaration order.
constexpr std::array<Handler, 6> handlers = {
    request_path,  // RequestPath
    get_path,      // GetPath
    delete_key,    // Delete
    list_keys,     // ListKeys
    ping,          // Ping
    shutdown,      // Shutdown
};
static_assert(static_cast<std::size_t>(Action::Shutdown) == handlers.size() - 1);

}  // namespace

void end_process_on_shutdown() {
  logging::log_message(logging::LogLevel::Info, logging::daemon_target,
                       "Shutdown command received. Exiting immediately.");
  // The line is already on standard error: the logger writes unbuffered.
  platform::exit_immediately(0);
}

HandlerResult execute_command(const Command& command, ShelfRegistry& registry) {
  return handlers[static_cast<std::size_t>(command.action)](command, registry);
}

}  // namespace marblecove::service
