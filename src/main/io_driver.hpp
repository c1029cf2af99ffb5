#pragma once

#include <asio/io_context.hpp>
#include <expected>
#include <string>

namespace marblecove {

// Creates the I/O driver of `context` (the system's event queue and the
// descriptor that wakes it) now rather than at its first socket, so that a
// system out of descriptors or memory fails while the run time is built,
// with the failure's description, and never later in the middle of serving.
std::expected<void, std::string> start_io_driver(asio::io_context& context);

}  // namespace marblecove
