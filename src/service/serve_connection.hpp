#pragma once

#include <expected>

#include "service/connection_io.hpp"
#include "service/serve_error.hpp"
#include "service/shelf_registry.hpp"

namespace marblecove::service {

// Serves one client until it closes: reads newline-terminated command lines,
// carries each out in order and answers each with one reply line. A line that
// is not a command is ignored; anything else that goes wrong (invalid UTF-8,
// a missing key, an over-long line, a socket failure, a reply without a JSON
// form) ends this connection only, without a reply. Replies to the commands
// before such an end are still written. Owns the socket and the registry
// handle, and releases both when it completes. Suspends only to read and to
// write; never holds a registry lock while suspended.
ConnectionTask<std::expected<void, ServeError>> serve_connection(ConnectionSocket stream,
                                                                 RegistryHandle registry);

}  // namespace marblecove::service
