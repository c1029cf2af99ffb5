#pragma once

#include "protocol/command.hpp"
#include "service/shelf_commands.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// Carries out one command with the handler its action selects. Never waits.
// For Shutdown it logs and ends the process, and does not return.
HandlerResult execute_command(const protocol::Command& command, ShelfRegistry& registry);

// True for the actions whose handler ends the process: their caller must hand
// every earlier reply to the socket first.
constexpr bool ends_process(protocol::Action action) {
  return action == protocol::Action::Shutdown;
}

}  // namespace marblecove::service
