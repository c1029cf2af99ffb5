#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "service/connection_io.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// Starts serving a connection that a listener has just accepted. Called on
// the thread that runs `worker`, the context the socket belongs to. First
// the client's user is checked through the ends the accept told (`own` is
// the listener's address, `peer` the client's): a client of another user is
// refused right there, its socket closed without a byte read or written
// (see client_is_own_user). Otherwise serve_connection runs as a task on
// `worker`; its outcome, exceptions included, ends with the task. No memory
// for the task closes the connection; nothing is thrown.
void start_serving(asio::io_context& worker, ConnectionSocket socket,
                   const asio::ip::tcp::endpoint& own, const asio::ip::tcp::endpoint& peer,
                   RegistryHandle registry);

}  // namespace marblecove::service
