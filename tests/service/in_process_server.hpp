#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "asio/nothrow_awaitable.hpp"
#include "service/connection_io.hpp"
#include "service/long_command.hpp"
#include "service/shelf_registry.hpp"
#include "service/start_serving.hpp"
#include "service/worker_passes.hpp"

namespace marblecove::testing {

// serve_connection behind a listener on an ephemeral loopback port, with a
// registry of its own: a thread that accepts and hands each connection in
// turn to one of `worker_count` workers (two unless told), each running a
// context of its own in passes, so that every connection starts on a thread
// other than the accepting one.
class InProcessServer {
 public:
  explicit InProcessServer(int worker_count = 2)
      : long_command_flags_(static_cast<std::size_t>(worker_count)) {
    for (int i = 0; i < worker_count; ++i) {
      workers_.push_back(std::make_unique<asio::io_context>(1));
    }
    acceptor_.open(asio::ip::tcp::v4());
    // As the daemon's listener: its connections inherit it where the system
    // hands it down.
    acceptor_.set_option(asio::ip::tcp::no_delay(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    listener_ = acceptor_.local_endpoint();
    asio::co_spawn(accept_context_, accept_loop(), [](std::exception_ptr) {});
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      threads_.emplace_back([this, context = workers_[i].get(), flag = &long_command_flags_[i]] {
        auto keep_running = asio::make_work_guard(*context);
        // As the daemon's workers: a long command raises its worker's flag.
        const service::ThreadLongCommandFlag long_commands(*flag);
        service::run_in_passes(*context);
      });
    }
    threads_.emplace_back([this] { accept_context_.run(); });
  }
  ~InProcessServer() {
    accept_context_.stop();
    for (auto& worker : workers_) worker->stop();
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t port() const { return listener_.port(); }
  // The context of the first worker, which takes the first connection.
  asio::io_context& worker_context() { return *workers_.front(); }
  service::ShelfRegistry& registry() { return *registry_; }
  // Whether worker `index` is in a long command (service/long_command.hpp).
  bool in_long_command(std::size_t index) const {
    return long_command_flags_[index].load(std::memory_order_relaxed);
  }
  // Connection tasks still running: each holds a handle on the registry.
  long running_connections() const { return registry_.use_count() - 1; }

 private:
  asio::awaitable<void> accept_loop() {
    for (std::size_t next = 0;; next = (next + 1) % workers_.size()) {
      asio::io_context& worker = *workers_[next];
      asio::ip::tcp::endpoint peer;
      auto [error, socket] = co_await acceptor_.async_accept(worker, peer, use_nothrow_awaitable<>);
      if (error) co_return;
      asio::post(worker, [&worker, socket = std::move(socket), this]() mutable {
        service::start_serving(worker, std::move(socket), registry_);
      });
    }
  }

  // The workers outlive the accepting context: a pending accept holds a
  // socket of a worker's context, which goes when the accepting one does.
  std::vector<std::unique_ptr<asio::io_context>> workers_;
  std::vector<std::atomic<bool>> long_command_flags_;
  asio::io_context accept_context_;
  asio::ip::tcp::acceptor acceptor_{accept_context_};
  asio::ip::tcp::endpoint listener_;
  service::RegistryHandle registry_ = std::make_shared<service::ShelfRegistry>();
  std::vector<std::thread> threads_;
};

}  // namespace marblecove::testing
