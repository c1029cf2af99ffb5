#include "service/start_serving.hpp"

#include <asio/co_spawn.hpp>
#include <exception>
#include <new>
#include <utility>

#include "service/serve_connection.hpp"

namespace marblecove::service {

void start_serving(asio::io_context& worker, ConnectionSocket socket, RegistryHandle registry) {
  try {
    asio::co_spawn(worker, serve_connection(std::move(socket), std::move(registry)),
                   [](std::exception_ptr, auto&&) {});
  } catch (const std::bad_alloc&) {
    // No memory for the task: the connection closes, as a refused one, and
    // the worker serves on. (Thrown through here, it would leave a worker's
    // loop, or the accept loop, and end the process.)
  }
}

}  // namespace marblecove::service
