#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "client/line_buffer.hpp"
#include "platform/tcp_stream.hpp"

namespace marblecove {

// The error of a failed send or receive on the daemon's stream: TimedOut
// when a wait ran out of time, Closed otherwise. The connection is gone
// either way.
ClientError transfer_failed(platform::OsError error);

// Reads the daemon's reply lines from a blocking stream.
class ReplyReader {
 public:
  // Lines longer than `max_line` bytes are refused rather than buffered.
  explicit ReplyReader(std::size_t max_line) : max_line_(max_line) {}

  // The next reply line without its line feed (a CR before it is dropped too),
  // waiting for bytes as needed. A Closed error when the stream ends or fails
  // before the line is whole, TimedOut when a wait ran out of time, and
  // InvalidReply once more than max_line bytes came without a line feed.
  std::expected<std::string_view, ClientError> next_line(platform::TcpStream& stream);

  // The last line returned by next_line; empty before the first.
  const std::string& last_line() const { return last_line_; }

 private:
  std::size_t max_line_;
  LineBuffer lines_;
  std::string last_line_;
};

}  // namespace marblecove
