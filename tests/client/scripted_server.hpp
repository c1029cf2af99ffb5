#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "asio/nothrow_awaitable.hpp"

namespace marblecove::testing {

// A loopback server that misbehaves on purpose. For each connection, one
// after another, it reads until the first line feed, sends `answer` one byte
// per write (so the client sees it in as many pieces as possible) and then
// closes the connection, or, with Ending::KeepOpen, leaves it open and silent
// until the server goes away. It listens on a loopback port of its own, or
// on `listener` when given a socket that already listens (which it then
// owns). Built on Asio, so that it serves the client's tests on Linux and
// Windows.
class ScriptedServer {
 public:
  enum class Ending { Close, KeepOpen };
  using NativeListener = asio::ip::tcp::acceptor::native_handle_type;

  explicit ScriptedServer(std::string answer, Ending ending = Ending::Close)
      : answer_(std::move(answer)), ending_(ending) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen(16);
    start();
  }

  ScriptedServer(std::string answer, Ending ending, NativeListener listener)
      : answer_(std::move(answer)), ending_(ending) {
    acceptor_.assign(asio::ip::tcp::v4(), listener);
    start();
  }

  // Stops the thread wherever it waits (for a client that never came, for a
  // line that a client never sent) and joins it, so that a test whose
  // assertion failed early ends at once instead of hanging. The connections
  // close with the server.
  ~ScriptedServer() {
    context_.stop();
    thread_.join();
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The bytes received so far, each connection's up to and including its
  // first line feed, one connection after another.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void start() {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, serve(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }

  asio::awaitable<void> serve() {
    for (;;) {
      auto [error, accepted] = co_await acceptor_.async_accept(use_nothrow_awaitable<>);
      if (error) co_return;
      asio::ip::tcp::socket& connection = connections_.emplace_back(std::move(accepted));
      char byte = 0;
      for (;;) {
        auto [read_error, count] =
            co_await connection.async_read_some(asio::buffer(&byte, 1), use_nothrow_awaitable<>);
        if (read_error || count != 1) break;
        std::lock_guard lock(mutex_);
        received_.push_back(byte);
        if (byte == '\n') break;
      }
      for (const char c : answer_) {
        auto [write_error, written] =
            co_await asio::async_write(connection, asio::buffer(&c, 1), use_nothrow_awaitable<>);
        if (write_error) break;
      }
      if (ending_ == Ending::Close) {
        std::error_code ignored;
        connection.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        connection.close(ignored);
      }
    }
  }

  const std::string answer_;
  const Ending ending_;
  asio::io_context context_{1};
  asio::ip::tcp::acceptor acceptor_{context_};
  std::list<asio::ip::tcp::socket> connections_;  // the server thread's only
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string received_;  // under mutex_
  std::thread thread_;
};

}  // namespace marblecove::testing
