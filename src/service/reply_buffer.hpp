#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/response.hpp"
#include "service/connection_io.hpp"
#include "service/serve_error.hpp"

namespace marblecove::service {

// The replies of one connection that have not been handed to the socket yet.
// Replies to pipelined commands are gathered here and written with one call;
// the serving loop flushes before it waits for input, before the process
// ends, before serving ends, and whenever the buffer passes flush_threshold.
class ReplyBuffer {
 public:
  static constexpr std::size_t flush_threshold = 64 * 1024;

  // Appends the encoded reply and its line feed. On failure nothing is added.
  std::expected<void, ServeError> add(const protocol::Response& response);

  // Appends a reply line already encoded, line feed included.
  void add_line(std::string_view line) { bytes_ += line; }

  bool full() const { return bytes_.size() >= flush_threshold; }

  // Writes everything gathered, waiting while the socket cannot take it.
  // The buffer is empty afterwards, whether or not the write succeeded.
  ConnectionTask<std::expected<void, ServeError>> flush(ConnectionSocket& socket);

 private:
  std::string bytes_;
};

}  // namespace marblecove::service
