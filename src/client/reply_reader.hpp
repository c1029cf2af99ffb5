#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "platform/tcp_stream.hpp"

namespace marblecove {

// Cuts the daemon's bytes into reply lines. Bytes after a line stay buffered
// for the next call, so replies that arrive together are not lost.
class ReplyReader {
 public:
  // The next reply line without its line feed (a CR before it is dropped too),
  // waiting for bytes as needed. A Closed error when the stream ends or fails
  // before the line is whole.
  std::expected<std::string_view, ClientError> next_line(platform::TcpStream& stream);

  // The last line returned by next_line; empty before the first.
  const std::string& last_line() const { return last_line_; }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes at the front of pending_ known to hold no line feed
  std::string last_line_;
};

}  // namespace marblecove
