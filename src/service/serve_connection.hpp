#pragma once

#include <expected>

#include "service/connection_io.hpp"
#include "service/serve_error.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// Serves one client until it closes (start_serving checks its user first).
// Reads newline-terminated command lines, carries each out in order and
// answers each with one reply line. A line that is not a command is
// ignored; anything else that goes wrong (invalid UTF-8,
// a missing key, an over-long line, a socket failure, a reply without a JSON
// form) ends this connection only, without a reply. Replies to the commands
// before such an end are still written. Owns the socket and the registry
// handle. The registry handle is released when the task completes; so is
// the socket, unless a line ended serving (bytes that are not UTF-8, a
// command without its key, an HTTP request, an over-long line): then the
// socket goes to a lingering close that may keep it for up to 3 s more, so
// that bytes the client is still sending cannot turn the close into a reset
// that loses the replies. Suspends only to read and to write; never holds a
// registry lock while suspended.
ConnectionTask<std::expected<void, ServeError>> serve_connection(ConnectionSocket stream,
                                                                 RegistryHandle registry);

}  // namespace marblecove::service
