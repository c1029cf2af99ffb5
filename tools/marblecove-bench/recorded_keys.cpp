/*
 * Plays a whole batch of newline-ended JSON commands over one TCP connection and matches the
 * replies to the requests by position. The two public functions build the batch as a single string
 * and hand it to exchange, with a callback that judges reply i. Everything runs on the calling
 * thread inside an io_context local to exchange, so the callbacks can write to the caller's
 * variables without locks.
 */
#include "marblecove-bench/recorded_keys.hpp"

#include <fmt/format.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <functional>
#include <span>
#include <string_view>

#include "client/line_buffer.hpp"
#include "platform/os_error.hpp"
#include "protocol/decode_response.hpp"
#include "protocol/encode_command.hpp"

namespace marblecove::bench {

namespace {

using asio::ip::tcp;
using protocol::Action;

// Sends every line at once and calls on_reply(i, line) for each of the
// `count` reply lines (without line feed). Fails when the connection ends
// first or the replies are not all in within `timeout`. Sending and
// receiving overlap, so that a long batch cannot fill both directions.
template <typename OnReply>
std::expected<void, std::string> exchange(const std::string& host, std::uint16_t port,
                                          const std::string& lines, std::size_t count,
                                          std::chrono::milliseconds timeout, OnReply on_reply) {
  asio::io_context context{1};
  tcp::socket socket(context);
  std::error_code error;
  // Only a dotted IPv4 address parses here; a host name such as localhost ends as "cannot
  // connect". The connect blocks and comes before run_for, so `timeout` does not count it.
  const auto address = asio::ip::make_address_v4(host, error);
  if (!error) socket.connect(tcp::endpoint(address, port), error);
  if (error) return std::unexpected("cannot connect: " + platform::describe(error));

  // Holds the first reason only: the later handlers check that it is empty before they write to
  // it.
  std::string failure;
  asio::async_write(socket, asio::buffer(lines), [&](std::error_code sent, std::size_t) {
    if (sent && failure.empty()) failure = "cannot send: " + platform::describe(sent);
  });
  LineBuffer replies;
  std::size_t received = 0;
  // A std::function, so that the lambda can start itself again by name. The handlers refer to the
  // locals here, which must therefore outlive every pending operation.
  std::function<void()> receive = [&] {
    const std::span<char> space = replies.space(65536);
    socket.async_read_some(
        asio::buffer(space.data(), space.size()), [&](std::error_code ended, std::size_t bytes) {
          if (ended) {
            if (failure.empty()) failure = "the server closed the connection";
            return;
          }
          replies.commit(bytes);
          // One read may bring many lines or stop in the middle of one, so whole lines are taken
          // until none is left and the next read adds to the rest.
          while (received < count) {
            const auto line = replies.take_lines(1);
            if (!line) break;
            if (!on_reply(received++, without_line_end(*line))) {
              failure = "unexpected reply: " + std::string(without_line_end(*line));
              socket.close(error);
              return;
            }
          }
          // With no new read after the last reply, the context runs out of work and run_for
          // returns before the time limit.
          if (received < count) receive();
        });
  };
  receive();
  context.run_for(timeout);
  // A context that ran out of work is stopped; one that is not still had operations pending when
  // the time was up.
  if (!context.stopped()) {
    socket.close(error);  // ends what still waits; its handlers run below
    context.restart();
    context.run();
    return std::unexpected(fmt::format("only {} of {} replies came within {} s", received, count,
                                       std::chrono::duration<double>(timeout).count()));
  }
  if (received < count) return std::unexpected(failure);
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> reserve_keys(
    const std::string& host, std::uint16_t port, std::size_t count,
    std::chrono::milliseconds timeout) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "{\"action\":\"RequestPath\"}\n";
  // Sized in advance because the callback stores by index; this relies on replies coming in
  // request order.
  std::vector<std::string> keys(count);
  auto done =
      exchange(host, port, lines, count, timeout, [&keys](std::size_t i, std::string_view line) {
        auto response = protocol::decode_response(line);
        if (!response || response->status != protocol::ResponseStatus::Ok || !response->message) {
          return false;
        }
        keys[i] = std::move(*response->message);
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return keys;
}

std::expected<void, std::string> delete_keys(const std::string& host, std::uint16_t port,
                                             const std::vector<std::string>& keys,
                                             std::chrono::milliseconds timeout) {
  std::string lines;
  for (const std::string& key : keys) {
    (void)protocol::encode_command({Action::Delete, key}, lines);
    lines.push_back('\n');
  }
  // Any line with text in it passes, an Error reply too.
  return exchange(host, port, lines, keys.size(), timeout,
                  [](std::size_t, std::string_view line) { return !line.empty(); });
}

}  // namespace marblecove::bench
