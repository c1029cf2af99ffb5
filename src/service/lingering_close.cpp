#include "service/lingering_close.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <exception>

#include "service/worker_passes.hpp"

namespace marblecove::service {

namespace {

using namespace asio::experimental::awaitable_operators;

// Long enough for the client to read its last replies and close, short
// enough that a client that never closes gives back its socket soon.
constexpr auto linger_time = std::chrono::seconds(3);
constexpr std::size_t max_drained_bytes = 256 * 1024;

// The drain waits for a read and a timer at once. Its coroutine runs on a
// strand, through which both completions are delivered: on a multi-threaded
// context they, and the cancellation each sends the other, never overlap.
using DrainExecutor = asio::strand<ConnectionExecutor>;
using DrainTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, ConnectionExecutor>;

// g++ 12 pairs the coroutine frame's class-specific operator delete with the
// global operator new when it inlines this frame, and warns
// of a mismatch that is not there: the frame is allocated and freed by the
// frame type's own pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void, DrainExecutor> drain_then_close(ConnectionSocket stream) {
  // The lines logged about the connection (why it is closed) reach standard
  // error before the client sees the end.
  if (must_wait_for_log_write()) {
    co_await async_wait_for_log_write(asio::use_awaitable_t<DrainExecutor>{});
  }
  std::error_code ignored;
  stream.shutdown(asio::socket_base::shutdown_send, ignored);
  DrainTimer deadline(stream.get_executor(), linger_time);
  std::array<char, 4096> discarded;
  std::size_t drained = 0;
  while (drained < max_drained_bytes) {
    auto woken = co_await (
        stream.async_read_some(asio::buffer(discarded), use_nothrow_awaitable<DrainExecutor>) ||
        deadline.async_wait(use_nothrow_awaitable<DrainExecutor>));
    if (woken.index() == 1) break;  // the time is up
    const auto [error, count] = std::get<0>(woken);
    if (error) break;  // the client closed (or reset): nothing is left to lose
    drained += count;
  }
  stream.close(ignored);
}
#pragma GCC diagnostic pop

}  // namespace

void close_after_draining(ConnectionSocket stream) {
  const auto strand = asio::make_strand(stream.get_executor());
  asio::co_spawn(strand, drain_then_close(std::move(stream)), [](std::exception_ptr) {});
}

}  // namespace marblecove::service
