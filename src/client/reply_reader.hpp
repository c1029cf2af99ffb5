#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "client/line_buffer.hpp"
#include "platform/tcp_stream.hpp"

namespace marblecove {

// Reads the daemon's reply lines from a blocking stream.
class ReplyReader {
 public:
  // The next reply line without its line feed (a CR before it is dropped too),
  // waiting for bytes as needed. A Closed error when the stream ends or fails
  // before the line is whole.
  std::expected<std::string_view, ClientError> next_line(platform::TcpStream& stream);

  // The last line returned by next_line; empty before the first.
  const std::string& last_line() const { return last_line_; }

 private:
  LineBuffer lines_;
  std::string last_line_;
};

}  // namespace marblecove
