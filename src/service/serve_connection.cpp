#include "service/serve_connection.hpp"

#include <optional>
#include <string_view>

#include "logging/held_lines.hpp"
#include "protocol/canonical_command.hpp"
#include "protocol/decode_command.hpp"
#include "platform/network.hpp"
#include "service/connection_io.hpp"
#include "service/execute_command.hpp"
#include "service/http_guard.hpp"
#include "service/line_reader.hpp"
#include "service/long_command.hpp"
#include "service/lingering_close.hpp"
#include "service/reply_buffer.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace marblecove::service {

namespace {

using asio::ip::tcp;
using protocol::Command;
using Outcome = std::expected<void, ServeError>;

// Why carrying out buffered lines stopped.
enum class Pause {
  NeedInput,    // no complete line is left in the buffer
  RepliesFull,  // the gathered replies should go out before the next line
};

// The command on one line; nothing for a line that is not a command (it is
// ignored); an error for bytes that are not UTF-8 and for the start of an
// HTTP request (they end the connection).
std::expected<std::optional<Command>, ServeError> read_command(std::string_view line) {
  if (auto command = protocol::decode_canonical_command(line)) return std::move(*command);
  if (!text::is_valid_utf8(line)) return std::unexpected(ServeError::InvalidUtf8);
  const std::string_view trimmed = text::trim_white_space(line);
  if (opens_http_request(trimmed)) return std::unexpected(ServeError::HttpRequest);
  auto command = protocol::decode_command(trimmed);
  if (!command) return std::nullopt;
  return std::move(*command);
}

// Carries out the buffered lines one after another, in order, gathering their
// replies, until one of the pauses above, or until a line ends serving.
// Never waits.
std::expected<Pause, ServeError> carry_out_buffered_lines(LineReader& reader,
                                                          ShelfRegistry& registry,
                                                          ReplyBuffer& replies) {
  // The log lines of these commands go out in one write when this returns,
  // before their replies are flushed.
  const logging::HoldLines held_lines;
  while (!replies.full()) {
    const std::optional<std::string_view> line = reader.next_line();
    if (!line) {
      if (reader.line_too_long()) {
        return std::unexpected(ServeError::LineTooLong);
      }
      return Pause::NeedInput;
    }
    auto command = read_command(*line);
    if (!command) return std::unexpected(command.error());
    if (!*command) continue;
    if (const auto fixed = fixed_reply_line((*command)->action)) {
      replies.add_line(*fixed);
      continue;
    }
    auto response = execute_command(**command, registry);
    if (!response) return std::unexpected(response.error());
    if (auto added = replies.add(*response); !added) return std::unexpected(added.error());
  }
  return Pause::RepliesFull;
}

// Ends serving after a line that ended it, once the replies before it are
// written: an HTTP request is reported, and the client, which may still be
// sending, receives those replies before the connection closes.
void end_serving(ServeError error, ConnectionSocket& stream) {
  if (error == ServeError::HttpRequest) warn_of_http_request(stream);
  close_after_draining(std::move(stream));
}

// After the first bytes following an idle wait filled the reader's small
// landing area: takes what else the socket holds (the socket is
// non-blocking, so this never waits), so that a burst of lines is carried
// out, and answered, together. An end or failure seen here is kept for the
// next pass. A function of its own, so that its locals live on the stack and
// not in every connection's coroutine frame.
void take_what_is_waiting(ConnectionSocket& stream, LineReader& reader) {
  std::error_code error;
  const std::size_t count = stream.read_some(reader.read_target(), error);
  if (error != asio::error::would_block) reader.commit(error, count);
}

}  // namespace

// The whole connection is this one coroutine frame, with one place where it
// writes and one where it reads: an idle connection holds its socket, its
// registry handle and a few bytes, and nothing else.
ConnectionTask<std::expected<void, ServeError>> serve_connection(ConnectionSocket stream,
                                                                 RegistryHandle registry) {
  std::error_code ignored;
  // Lets the reader take what is already waiting without a wait; replies are
  // written whole, so small segments need not be held back.
  stream.non_blocking(true, ignored);
  if (!platform::accepted_sockets_inherit_no_delay()) {
    stream.set_option(tcp::no_delay(true), ignored);
  }

  LineReader reader;
  ReplyBuffer replies;
  for (;;) {
    const auto pause = carry_out_buffered_lines(reader, *registry, replies);
    // A long command among these lines (a large ListKeys) keeps new
    // connections away from this worker until its reply is written.
    LongCommandHold long_command;
    // Whatever comes next (a wait, the end of the process, the end of
    // serving), the replies gathered so far go out first.
    const auto flushed = co_await replies.flush(stream);
    long_command.end();
    // Shutdown ends the process even when its client has gone; after
    // Ctrl+C it only ends this connection, without a reply.
    if (!pause && pause.error() == ServeError::Shutdown) {
      end_process_on_shutdown();
      co_return std::unexpected(ServeError::Shutdown);
    }
    if (!flushed) co_return flushed;
    if (!pause) {
      end_serving(pause.error(), stream);
      co_return std::unexpected(pause.error());
    }
    if (*pause == Pause::RepliesFull) continue;

    if (const std::error_code end = reader.end()) {
      if (end == asio::error::eof) co_return Outcome{};
      co_return std::unexpected(ServeError::Io);
    }
    auto [error, count] = co_await stream.async_read_some(
        reader.read_target(), use_nothrow_awaitable<ConnectionExecutor>);
    if (reader.commit(error, count)) take_what_is_waiting(stream, reader);
  }
}

}  // namespace marblecove::service
