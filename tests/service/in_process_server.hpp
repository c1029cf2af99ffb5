#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "asio/nothrow_awaitable.hpp"
#include "service/connection_io.hpp"
#include "service/serve_connection.hpp"
#include "service/shelf_registry.hpp"
#include "service/worker_passes.hpp"

namespace marblecove::testing {

// serve_connection behind a listener on an ephemeral loopback port, on
// `thread_count` threads (two unless told), with a registry of its own. With
// `in_passes`, one thread runs the context as the daemon's workers do.
class InProcessServer {
 public:
  explicit InProcessServer(int thread_count = 2, bool in_passes = false) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    asio::co_spawn(context_, accept_loop(), [](std::exception_ptr) {});
    if (in_passes) {
      threads_.emplace_back([this] { service::run_in_passes(context_); });
      return;
    }
    for (int i = 0; i < thread_count; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~InProcessServer() {
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  service::ShelfRegistry& registry() { return *registry_; }
  // Connection tasks still running: each holds a handle on the registry.
  long running_connections() const { return registry_.use_count() - 1; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(context_, use_nothrow_awaitable<>);
      if (error) co_return;
      asio::co_spawn(context_, service::serve_connection(std::move(socket), registry_),
                     [](std::exception_ptr, auto&&) {});
    }
  }

  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_{context_};
  service::RegistryHandle registry_ = std::make_shared<service::ShelfRegistry>();
  std::vector<std::thread> threads_;
};

}  // namespace marblecove::testing
