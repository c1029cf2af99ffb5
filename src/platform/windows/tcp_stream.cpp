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

// Waits until `socket`, connecting without blocking, is connected, at most
// `limit`; 0 or the error.
int finish_connect(SOCKET socket, std::chrono::milliseconds limit) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // mingw-w64 declares the time-out as `const PTIMEVAL`, a constant pointer
  // to a timeval that may be changed, so the timeval itself is not const.
  timeval wait{static_cast<long>(seconds.count()),
               static_cast<long>((limit - seconds).count() * 1000)};
  const int ready = ::select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return ::WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  if (FD_ISSET(socket, &failed)) {
    int error = 0;
    int length = sizeof error;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error != 0 ? error : WSAECONNREFUSED;
  }
  return 0;
}

// Waits until `socket` has something to read, at most its receive time-out
// (none set: returns at once); 0, WSAETIMEDOUT or the error. Windows ends a
// blocking recv() at that time-out itself; wine 8 keeps the value but waits
// for ever, so the wait is made here on both.
int wait_readable(SOCKET socket) {
  DWORD limit = 0;
  int length = sizeof limit;
  const int read =
      ::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&limit), &length);
  if (read != 0 || limit == 0) return 0;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval wait{static_cast<long>(limit / 1000), static_cast<long>(limit % 1000 * 1000)};
  const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) return ::WSAGetLastError();
  return ready == 0 ? WSAETIMEDOUT : 0;
}

}  // namespace

std::expected<TcpStream, OsError> TcpStream::connect(std::string_view host, std::uint16_t port,
                                                     std::chrono::milliseconds limit) {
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
  const bool limited = limit > std::chrono::milliseconds::zero();
  u_long non_blocking = limited ? 1 : 0;
  if (limited) ::ioctlsocket(socket, FIONBIO, &non_blocking);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = ::WSAGetLastError();
    if (limited && error == WSAEWOULDBLOCK) error = finish_connect(socket, limit);
    if (error != 0) return std::unexpected(OsError{error});
  }
  if (limited) {
    non_blocking = 0;
    ::ioctlsocket(socket, FIONBIO, &non_blocking);
    // Winsock takes the limit of a send or receive as a DWORD of milliseconds.
    const DWORD wait = static_cast<DWORD>(limit.count());
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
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
  if (const int waited = wait_readable(socket_of(descriptor_)); waited != 0) {
    return std::unexpected(OsError{waited});
  }
  const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
  const int got = ::recv(socket_of(descriptor_), buffer.data(), chunk, 0);
  if (got == SOCKET_ERROR) return std::unexpected(OsError{::WSAGetLastError()});
  return static_cast<std::size_t>(got);
}

bool is_timeout(OsError error) {
  return error.code == WSAETIMEDOUT;
}

}  // namespace marblecove::platform
