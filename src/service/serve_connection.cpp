#include "service/serve_connection.hpp"

#include <optional>
#include <string_view>

#include "protocol/decode_command.hpp"
#include "service/execute_command.hpp"
#include "service/line_reader.hpp"
#include "service/reply_buffer.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace marblecove::service {

namespace {

using asio::ip::tcp;
using protocol::Command;
using Outcome = std::expected<void, ServeError>;

// The command on one line; nothing for a line that is not a command (it is
// ignored); an error for bytes that are not UTF-8 (they end the connection).
std::expected<std::optional<Command>, ServeError> read_command(std::string_view line) {
  if (!text::is_valid_utf8(line)) {
    return std::unexpected(ServeError{ServeError::Kind::InvalidUtf8, "line is not UTF-8", {}});
  }
  auto command = protocol::decode_command(text::trim_white_space(line));
  if (!command) return std::nullopt;
  return std::move(*command);
}

// The next line, waiting for input when none is buffered; gathered replies go
// out before the wait. Nothing (std::nullopt) when the peer has closed and no
// bytes are left.
asio::awaitable<std::expected<std::optional<std::string_view>, ServeError>> next_line(
    tcp::socket& socket, LineReader& reader, ReplyBuffer& replies) {
  for (;;) {
    if (auto line = reader.next_line()) co_return line;
    if (reader.line_too_long()) {
      co_return std::unexpected(ServeError{ServeError::Kind::LineTooLong, "line too long", {}});
    }
    if (auto flushed = co_await replies.flush(socket); !flushed) {
      co_return std::unexpected(flushed.error());
    }
    const std::error_code error = co_await reader.fill(socket);
    if (error == asio::error::eof) {
      // An unterminated last line still counts as a line.
      const std::string_view rest = reader.take_rest();
      co_return rest.empty() ? std::nullopt : std::optional(rest);
    }
    if (error) co_return std::unexpected(ServeError::io(error));
  }
}

asio::awaitable<Outcome> serve_lines(tcp::socket& socket, ShelfRegistry& registry,
                                     LineReader& reader, ReplyBuffer& replies) {
  for (;;) {
    auto line = co_await next_line(socket, reader, replies);
    if (!line) co_return std::unexpected(line.error());
    if (!*line) co_return Outcome{};

    auto command = read_command(**line);
    if (!command) co_return std::unexpected(command.error());
    if (!*command) continue;

    if (ends_process((*command)->action)) co_await replies.flush(socket);
    auto response = execute_command(**command, registry);
    if (!response) co_return std::unexpected(response.error());
    if (auto added = replies.add(*response); !added) co_return std::unexpected(added.error());
    if (replies.full()) {
      if (auto flushed = co_await replies.flush(socket); !flushed) co_return flushed;
    }
  }
}

}  // namespace

asio::awaitable<std::expected<void, ServeError>> serve_connection(tcp::socket stream,
                                                                  RegistryHandle registry) {
  std::error_code ignored;
  // Lets the reader take what is already waiting without a wait; replies are
  // written whole, so small segments need not be held back.
  stream.non_blocking(true, ignored);
  stream.set_option(tcp::no_delay(true), ignored);

  LineReader reader;
  ReplyBuffer replies;
  Outcome outcome = co_await serve_lines(stream, *registry, reader, replies);
  // Whatever ended serving, the replies to the commands before it go out.
  co_await replies.flush(stream);
  co_return outcome;
}

}  // namespace marblecove::service
