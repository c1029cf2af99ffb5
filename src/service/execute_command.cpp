#include "service/execute_command.hpp"

#include <array>
#include <string>

#include "logging/held_lines.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"
#include "protocol/encode_response.hpp"
#include "service/process_end.hpp"

namespace marblecove::service {

namespace {

using protocol::Action;
using protocol::Command;

protocol::Response pong() {
  return protocol::Response{protocol::ResponseStatus::Ok, "pong", std::nullopt, std::nullopt};
}

HandlerResult ping(const Command&, ShelfRegistry&) {
  return pong();
}

// The reply line to Ping, encoded once from the handler's own reply.
const std::string pong_line = [] {
  std::string line;
  (void)protocol::encode_response(pong(), line);  // plain ASCII, always encodable
  line.push_back('\n');
  return line;
}();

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
  // After Ctrl+C no command is carried out; one that was under way ends its
  // connection without a word, as Ctrl+C ends the others.
  if (ctrl_c_owns_process_end()) return;
  logging::log_message(logging::LogLevel::Info, logging::daemon_target,
                       "Shutdown command received. Exiting immediately.");
  // This line, and the lines other threads still hold for their replies,
  // are written before the process goes. Nobody reading standard error
  // holds this thread up here until Ctrl+C gives standard error up.
  logging::write_held_lines();
  // Decided only now, with nothing left to wait for between the decision
  // and the exit: a Ctrl+C seen while this thread waited on standard error
  // owns the end, and its clean-up runs without this thread ending the
  // process under it.
  if (!claim_process_end(ProcessEnd::Shutdown)) return;
  platform::exit_immediately(0);
}

std::optional<std::string_view> fixed_reply_line(Action action) {
  if (action == Action::Ping) return pong_line;
  return std::nullopt;
}

HandlerResult execute_command(const Command& command, ShelfRegistry& registry) {
  return handlers[static_cast<std::size_t>(command.action)](command, registry);
}

}  // namespace marblecove::service
