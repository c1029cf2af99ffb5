#pragma once

#include <expected>

#include "protocol/command.hpp"
#include "protocol/response.hpp"
#include "service/serve_error.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// What a command handler gives back: the reply to send, or the reason to end
// the connection without one. Handlers never wait, and hold no registry lock
// once they return.
using HandlerResult = std::expected<protocol::Response, ServeError>;

// Makes a fresh key and a path for it in the temporary directory, records the
// pair and logs it. The command's key plays no part.
HandlerResult request_path(const protocol::Command& command, ShelfRegistry& registry);

// The path recorded under the command's key, or the "Key not found" error reply.
HandlerResult get_path(const protocol::Command& command, ShelfRegistry& registry);

// Forgets the command's key and deletes its file (a blocking call on the
// calling thread). Replies "Deleted" whether or not the key was recorded.
HandlerResult delete_key(const protocol::Command& command, ShelfRegistry& registry);

// Every recorded key, in the registry's own order.
HandlerResult list_keys(const protocol::Command& command, ShelfRegistry& registry);

}  // namespace marblecove::service
