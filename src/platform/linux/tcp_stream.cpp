#include "platform/tcp_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace marblecove::platform {

namespace {

// Waits until `descriptor` is connected, at most `limit`; 0 or the error.
int finish_connect(int descriptor, std::chrono::milliseconds limit) {
  pollfd waiting{descriptor, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Sets the time limit of every later send and receive; a zero limit (the
// default of a new socket) waits for ever.
void limit_waits(int descriptor, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timeval wait{static_cast<time_t>(seconds.count()),
                     static_cast<suseconds_t>((limit - seconds).count() * 1000)};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

// A blocking socket whose time limit ran out reports EAGAIN; callers see
// one error for every time-out.
int timeout_as_etimedout(int error) {
  return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
}

}  // namespace

std::expected<TcpStream, OsError> TcpStream::connect(std::string_view host, std::uint16_t port,
                                                     std::chrono::milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1) {
    return std::unexpected(OsError{EINVAL});
  }
  const bool limited = limit > std::chrono::milliseconds::zero();
  TcpStream stream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (limited ? SOCK_NONBLOCK : 0), 0));
  if (stream.descriptor_ < 0) return std::unexpected(OsError{errno});
  const int descriptor = static_cast<int>(stream.descriptor_);
  int result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int error = result == 0 ? 0 : errno;
  // A connect interrupted by a signal goes on in the background, as one
  // that has not finished on a non-blocking socket does.
  if (error == EINPROGRESS || error == EINTR) {
    error = finish_connect(descriptor, limited ? limit : std::chrono::milliseconds(-1));
  }
  if (error != 0) return std::unexpected(OsError{error});
  if (limited) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    limit_waits(descriptor, limit);
  }
  const int one = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return stream;
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<void, OsError> TcpStream::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a closed peer must not raise SIGPIPE in a client program.
    const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{timeout_as_etimedout(errno)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, OsError> TcpStream::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(OsError{timeout_as_etimedout(errno)});
  }
}

bool is_timeout(OsError error) {
  return error.code == ETIMEDOUT;
}

}  // namespace marblecove::platform
