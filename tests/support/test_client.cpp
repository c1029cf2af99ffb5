/*
 * Drives one TCP connection to the loopback address with blocking socket calls. Every reader
 * receives into the free space of the shared buffer lines_, commits the count it got, and then
 * takes out either one line or everything held. A zero from recv means end of stream, while a
 * negative result is a retry, a time-out or a broken connection, and the readers differ mainly in
 * how they treat a reset. After reset() no descriptor is left, so it must be the last call on a
 * client.
 */
#include "support/test_client.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace marblecove::testing {

namespace {
// Applies to each recv on its own, so the time starts again whenever bytes arrive;
// wait_until_delivered uses it once for its whole wait.
constexpr int read_timeout_seconds = 10;
}

std::optional<TestClient> TestClient::connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  timeval timeout{read_timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Without Nagle's algorithm a small write goes out at once instead of waiting for earlier bytes
  // to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TestClient(fd);
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor now owned
// here.
TestClient::TestClient(TestClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lines_(std::move(other.lines_)) {}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process. The kernel may accept only part of the bytes, hence the loop.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TestClient::finish_sending() {
  ::shutdown(fd_, SHUT_WR);
}

void TestClient::reset() {
  // Lingering switched on with zero seconds makes close() drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  fd_ = -1;
}

bool TestClient::fill() {
  for (;;) {
    const std::span<char> space = lines_.space();
    ssize_t got = ::recv(fd_, space.data(), space.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    lines_.commit(static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<std::string> TestClient::read_line() {
  for (;;) {
    if (const auto line = lines_.take_lines(1)) return std::string(*line);
    if (!fill()) return std::nullopt;
  }
}

std::optional<std::string> TestClient::read_until_closed() {
  for (;;) {
    const std::span<char> space = lines_.space();
    ssize_t got = ::recv(fd_, space.data(), space.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset counts as closing here, and the bytes committed before it are still returned.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return lines_.take_all();
    if (got < 0) return std::nullopt;  // time-out: the server kept the connection open
    lines_.commit(static_cast<std::size_t>(got));
  }
}

std::optional<std::string> TestClient::read_until_orderly_close() {
  for (;;) {
    const std::span<char> space = lines_.space();
    ssize_t got = ::recv(fd_, space.data(), space.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return lines_.take_all();
    if (got < 0) return std::nullopt;  // reset or time-out
    lines_.commit(static_cast<std::size_t>(got));
  }
}

std::uint16_t TestClient::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool TestClient::wait_until_delivered() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(read_timeout_seconds);
  for (;;) {
    int unacknowledged = 0;
    // On Linux SIOCOUTQ gives the bytes in the send queue that the peer has not acknowledged, so
    // zero means that all have arrived.
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<std::string> TestClient::request(std::string_view line) {
  send(line);
  return read_line();
}

}  // namespace marblecove::testing
