#pragma once

#include <asio/io_context.hpp>

#include "service/connection_io.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// Starts serving a connection that a listener has accepted and whose client
// has been found to be of the daemon's own user (client_is_own_user). Called
// on the thread that runs `worker`, the context the socket belongs to:
// serve_connection runs as a task on `worker`; its outcome, exceptions
// included, ends with the task. No memory for the task closes the
// connection; nothing is thrown.
void start_serving(asio::io_context& worker, ConnectionSocket socket, RegistryHandle registry);

}  // namespace marblecove::service
