#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/os_error.hpp"

namespace marblecove::platform {

// A connected, blocking TCP stream with Nagle's delay off, for clients that
// send a line and wait for its answer. Owns its descriptor and closes it when
// destroyed. One thread at a time.
//
// Every wait (for the connection, for room to send, for bytes to receive)
// gives up after the stream's time limit, if it has one, with an error for
// which is_timeout() is true. After a time-out the stream's state is
// unknown: a caller should only close it.
class TcpStream {
 public:
  // Connects to `host` (an IPv4 address in dotted form, e.g. "127.0.0.1") on
  // `port`, waiting at most `limit` for each step from then on; a zero limit
  // waits for ever. A host that is not such an address fails with EINVAL's
  // error.
  static std::expected<TcpStream, OsError> connect(
      std::string_view host, std::uint16_t port,
      std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Sends every byte, retrying after interruptions and partial writes. A peer
  // that has gone away is an error (EPIPE or ECONNRESET), never a signal.
  std::expected<void, OsError> send_all(std::string_view bytes);

  // Waits for bytes and copies up to buffer.size() of them; 0 means the peer
  // has closed its side.
  std::expected<std::size_t, OsError> receive(std::span<char> buffer);

  // The system's socket (a descriptor on Linux, a SOCKET on Windows), still
  // owned by the stream: for questions about the connection, such as
  // peer_owner().
  std::intptr_t native_handle() const { return descriptor_; }

 private:
  // A descriptor on Linux, a SOCKET (pointer-sized) on Windows; -1 is none
  // on both (INVALID_SOCKET is all bits set).
  using NativeSocket = std::intptr_t;

  explicit TcpStream(NativeSocket descriptor) : descriptor_(descriptor) {}

  NativeSocket descriptor_ = -1;
};

// True for the error of a wait that ran out of time.
bool is_timeout(OsError error);

}  // namespace marblecove::platform
