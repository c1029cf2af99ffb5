#include "client/reply_reader.hpp"

namespace marblecove {

std::expected<std::string_view, ClientError> ReplyReader::next_line(platform::TcpStream& stream) {
  for (;;) {
    if (const auto line = lines_.take_lines(1)) {
      last_line_.assign(without_line_end(*line));
      return std::string_view(last_line_);
    }
    auto received = stream.receive(lines_.space());
    if (!received) {
      return std::unexpected(
          ClientError{ClientError::Kind::Closed, platform::describe(received.error())});
    }
    if (*received == 0) {
      return std::unexpected(ClientError{ClientError::Kind::Closed, "end of stream"});
    }
    lines_.commit(*received);
  }
}

}  // namespace marblecove
