/*
 * Turns the daemon's byte stream into reply lines. Buffered bytes are searched first and the
 * stream is read only when they hold no whole line, so replies that arrive together come out one
 * per call.
 */
#include "client/reply_reader.hpp"

#include <string>

namespace marblecove {

ClientError transfer_failed(platform::OsError error) {
  return {platform::is_timeout(error) ? ClientError::Kind::TimedOut : ClientError::Kind::Closed,
          platform::describe(error)};
}

std::expected<std::string_view, ClientError> ReplyReader::next_line(platform::TcpStream& stream) {
  for (;;) {
    if (const auto line = lines_.take_lines(1)) {
      // Copied because the next space() may invalidate the buffer's view; the returned view lasts
      // until a later call overwrites last_line_.
      last_line_.assign(without_line_end(*line));
      return std::string_view(last_line_);
    }
    // Reached only without a line feed: with a limit of 10, 10 buffered bytes read on and 11 fail.
    if (lines_.buffered() > max_line_) {
      return std::unexpected(
          ClientError{ClientError::Kind::InvalidReply,
                      "a reply line longer than " + std::to_string(max_line_) + " bytes"});
    }
    auto received = stream.receive(lines_.space());
    if (!received) return std::unexpected(transfer_failed(received.error()));
    if (*received == 0) {
      return std::unexpected(ClientError{ClientError::Kind::Closed, "end of stream"});
    }
    lines_.commit(*received);
  }
}

}  // namespace marblecove
