#pragma once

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
class TcpStream {
 public:
  // Connects to `host` (an IPv4 address in dotted form, e.g. "127.0.0.1") on
  // `port`. A host that is not such an address fails with EINVAL's error.
  static std::expected<TcpStream, OsError> connect(std::string_view host, std::uint16_t port);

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

 private:
  // A descriptor on Linux, a SOCKET (pointer-sized) on Windows; -1 is none
  // on both (INVALID_SOCKET is all bits set).
  using NativeSocket = std::intptr_t;

  explicit TcpStream(NativeSocket descriptor) : descriptor_(descriptor) {}

  NativeSocket descriptor_ = -1;
};

}  // namespace marblecove::platform
