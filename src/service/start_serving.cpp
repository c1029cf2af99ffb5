#include "service/start_serving.hpp"

#include <asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "service/serve_connection.hpp"

namespace marblecove::service {

void start_serving(asio::io_context& worker, ConnectionSocket socket, RegistryHandle registry) {
  asio::co_spawn(worker, serve_connection(std::move(socket), std::move(registry)),
                 [](std::exception_ptr, auto&&) {});
}

}  // namespace marblecove::service
