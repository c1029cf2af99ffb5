#include "main/run_daemon.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <system_error>

#include "logging/log.hpp"
#include "main/endpoint_format.hpp"
#include "platform/file_removal.hpp"
#include "platform/interrupt.hpp"
#include "platform/network.hpp"
#include "platform/os_error.hpp"
#include "service/connection_io.hpp"
#include "service/serve_connection.hpp"
#include "service/shelf_registry.hpp"
#include "text/debug_path.hpp"

namespace marblecove {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using logging::daemon_target;
using logging::log_message;
using logging::LogLevel;

// The main task's own waits report errors as values, like the connections'.
constexpr auto use_nothrow_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// A pause after an accept failed for lack of descriptors or memory, so the
// loop does not spin until a connection closes.
constexpr auto accept_retry_pause = std::chrono::milliseconds(100);

// Asio reports system failures under a category of its own ("asio.system"),
// which the platform layer does not know: its checks read errno values under
// the standard system category.
std::error_code as_standard_error(const std::error_code& error) {
  if (error.category() == asio::error::get_system_category()) {
    return {error.value(), std::system_category()};
  }
  return error;
}

std::expected<tcp::acceptor, std::string> bind_listener(asio::io_context& context) {
  tcp::acceptor acceptor(context);
  const tcp::endpoint endpoint(asio::ip::make_address_v4(listen_host), listen_port);
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error && platform::listener_reuses_address()) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(1024, error);
  if (error) return std::unexpected(platform::describe_os_error(error.value()));
  return acceptor;
}

void start_connection_task(asio::io_context& workers, service::ConnectionSocket socket,
                           service::RegistryHandle registry) {
  // The task's outcome, exceptions included, ends with the task: the accept
  // loop never learns of it.
  asio::co_spawn(workers, service::serve_connection(std::move(socket), std::move(registry)),
                 [](std::exception_ptr, auto&&) {});
}

// True when the pause was cut short by Ctrl+C.
asio::awaitable<bool> pause_accepting(asio::signal_set& interrupt) {
  asio::steady_timer timer(co_await asio::this_coro::executor, accept_retry_pause);
  auto woken = co_await (interrupt.async_wait(use_nothrow_awaitable) ||
                         timer.async_wait(use_nothrow_awaitable));
  co_return woken.index() == 0;
}

// Accepts connections until Ctrl+C, each iteration waiting for whichever of
// the two comes first. A signal that arrives between two waits is kept by
// the signal set and seen by the next wait.
asio::awaitable<void> accept_until_interrupted(tcp::acceptor& acceptor, asio::signal_set& interrupt,
                                               asio::io_context& workers,
                                               const service::RegistryHandle& registry) {
  for (;;) {
    tcp::endpoint peer;
    auto event = co_await (interrupt.async_wait(use_nothrow_awaitable) ||
                           acceptor.async_accept(workers, peer, use_nothrow_awaitable));
    if (event.index() == 0) co_return;  // Ctrl+C, or its wait failed: either way, stop

    auto& [error, socket] = std::get<1>(event);
    if (error) {
      if (platform::is_resource_exhaustion(as_standard_error(error)) &&
          co_await pause_accepting(interrupt)) {
        co_return;
      }
      continue;
    }
    log_message(LogLevel::Info, daemon_target, "Accepted connection from: {}", peer);
    start_connection_task(workers, std::move(socket), registry);
  }
}

void delete_recorded_files(const service::ShelfRegistry& registry) {
  registry.visit([](const std::string&, const platform::NativePath& path) {
    log_message(LogLevel::Info, daemon_target, "Cleaning up: {}", text::DebugPath{path});
    // Never created, already gone or refused: the clean-up goes on regardless.
    (void)platform::remove_file(path);
  });
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> run_daemon(asio::io_context& workers) {
  logging::init_console_logging();

  auto& context = static_cast<asio::io_context&>((co_await asio::this_coro::executor).context());
  auto acceptor = bind_listener(context);
  if (!acceptor) co_return std::unexpected(acceptor.error());

  log_message(LogLevel::Info, daemon_target,
              "MarbleCove V2 (Shared Memory) daemon listening on tcp://{}:{}", listen_host,
              listen_port);
  log_message(LogLevel::Info, daemon_target, "Press Ctrl+C to shut down.");

  auto registry = std::make_shared<service::ShelfRegistry>();
  // Lives until the clean-up is over, so that a second Ctrl+C during it is
  // absorbed instead of killing the process half-way through.
  asio::signal_set interrupt(context, platform::interrupt_signal);
  co_await accept_until_interrupted(*acceptor, interrupt, workers, registry);

  log_message(LogLevel::Info, daemon_target,
              "Ctrl+C received, cleaning up shared memory files and shutting down.");
  delete_recorded_files(*registry);
  registry.reset();
  acceptor->close();
  co_return std::expected<void, std::string>{};
}

}  // namespace marblecove
