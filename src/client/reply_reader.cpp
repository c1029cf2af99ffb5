#include "client/reply_reader.hpp"

#include <array>

namespace marblecove {

std::expected<std::string_view, ClientError> ReplyReader::next_line(platform::TcpStream& stream) {
  for (;;) {
    if (const auto newline = pending_.find('\n', scanned_); newline != std::string::npos) {
      std::size_t length = newline;
      if (length > 0 && pending_[length - 1] == '\r') --length;
      last_line_.assign(pending_, 0, length);
      pending_.erase(0, newline + 1);
      scanned_ = 0;
      return std::string_view(last_line_);
    }
    scanned_ = pending_.size();
    std::array<char, 16384> chunk;
    auto received = stream.receive(chunk);
    if (!received) {
      return std::unexpected(
          ClientError{ClientError::Kind::Closed, platform::describe(received.error())});
    }
    if (*received == 0) {
      return std::unexpected(ClientError{ClientError::Kind::Closed, "end of stream"});
    }
    pending_.append(chunk.data(), *received);
  }
}

}  // namespace marblecove
