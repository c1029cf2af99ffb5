#include "platform/tcp_stream.hpp"

#include <string>
#include <utility>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

// Winsock is started once for the process and never stopped: sockets may be
// in use until the process ends.
int start_winsock() {
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

SOCKET socket_of(std::intptr_t descriptor) {
  return static_cast<SOCKET>(descriptor);
}

}  // namespace

std::expected<TcpStream, OsError> TcpStream::connect(std::string_view host, std::uint16_t port) {
  if (const int started = start_winsock(); started != 0) return std::unexpected(OsError{started});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1) {
    return std::unexpected(OsError{WSAEINVAL});
  }
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return std::unexpected(OsError{::WSAGetLastError()});
  TcpStream stream(static_cast<NativeSocket>(socket));
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(OsError{::WSAGetLastError()});
  }
  const BOOL one = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return stream;
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    if (descriptor_ != -1) ::closesocket(socket_of(descriptor_));
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (descriptor_ != -1) ::closesocket(socket_of(descriptor_));
}

std::expected<void, OsError> TcpStream::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int sent = ::send(socket_of(descriptor_), bytes.data(), chunk, 0);
    if (sent == SOCKET_ERROR) return std::unexpected(OsError{::WSAGetLastError()});
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, OsError> TcpStream::receive(std::span<char> buffer) {
  const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
  const int got = ::recv(socket_of(descriptor_), buffer.data(), chunk, 0);
  if (got == SOCKET_ERROR) return std::unexpected(OsError{::WSAGetLastError()});
  return static_cast<std::size_t>(got);
}

}  // namespace marblecove::platform
