#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/peer_owner.hpp"

namespace marblecove::platform {
namespace {

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int value = -1) : value_(value) {}
  Descriptor(Descriptor&& other) noexcept : value_(other.value_) { other.value_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Descriptor() {
    if (value_ >= 0) ::close(value_);
  }
  int get() const { return value_; }

 private:
  int value_;
};

sockaddr_in address_of(int socket, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (peer) {
    ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
  } else {
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  }
  return address;
}

// A loopback listener, and connections to it accepted on the listener's side.
class Listener {
 public:
  Listener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_.get(), 16), 0);
    self_ = address_of(socket_.get(), false);
  }

  struct Pair {
    Descriptor client;
    Descriptor accepted;
    ConnectionEnds ends;  // as the accepting side sees them
  };

  std::uint16_t port() const { return ntohs(self_.sin_port); }
  int native() const { return socket_.get(); }

  Pair connect() const {
    Pair pair;
    pair.client = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(pair.client.get(), reinterpret_cast<const sockaddr*>(&self_), sizeof self_),
              0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    pair.accepted = Descriptor(
        ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    EXPECT_GE(pair.accepted.get(), 0);
    pair.ends = {ntohl(self_.sin_addr.s_addr), ntohs(self_.sin_port), ntohl(peer.sin_addr.s_addr),
                 ntohs(peer.sin_port)};
    return pair;
  }

 private:
  Descriptor socket_;
  sockaddr_in self_{};
};

// One kept lookup answers connection after connection by the ends an accept
// told, also right after a lookup that found nothing: each takes the answer
// to its own request and no other. A lookup by the socket, as a client makes
// one, agrees.
TEST(PeerLookup, AnswersConnectionAfterConnectionOnOneKeptSocket) {
  const Listener listener;
  PeerLookup lookup;
  for (int i = 0; i < 50; ++i) {
    const Listener::Pair pair = listener.connect();
    const auto by_ends = lookup.owner_of_accepted(pair.accepted.get(), pair.ends);
    ASSERT_TRUE(by_ends) << describe(by_ends.error());
    EXPECT_TRUE(by_ends->own_user);
    EXPECT_EQ(by_ends->user, "");
    const auto by_socket = peer_owner(static_cast<std::intptr_t>(pair.accepted.get()));
    ASSERT_TRUE(by_socket) << describe(by_socket.error());
    EXPECT_TRUE(by_socket->own_user);

    ConnectionEnds nobody = pair.ends;
    nobody.peer_port = static_cast<std::uint16_t>(pair.ends.peer_port ^ 0x5555);
    const auto none = lookup.owner_of_accepted(pair.accepted.get(), nobody);
    ASSERT_FALSE(none) << "a connection that does not exist has an owner";
  }
}

// The kept socket is opened beforehand: a lookup made when the process has
// no descriptor left still gets its answer.
TEST(PeerLookup, AnswersWhenNoDescriptorIsLeft) {
  const Listener listener;
  PeerLookup lookup;
  const Listener::Pair pair = listener.connect();

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // A low limit, filled to the last descriptor.
  rlimit low = before;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<Descriptor> filler;
  for (;;) {
    const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;
    filler.emplace_back(copy);
  }
  const int exhausted = errno;
  const auto owner = lookup.owner_of_accepted(pair.accepted.get(), pair.ends);
  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  ASSERT_EQ(exhausted, EMFILE);
  ASSERT_TRUE(owner) << describe(owner.error());
  EXPECT_TRUE(owner->own_user);
}


// A daemon of another user refuses a client and closes at once, so the
// client mostly finds the daemon's end of its connection closed. That proves
// nothing about the connection, yet the listener it connected to still says
// who holds the port: the client is told it is another user's, by uid.
TEST(PeerOwner, AClosedEndNamesTheListenersOtherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
  int port_pipe[2];
  int done_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  ASSERT_EQ(::pipe(done_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody's listener: accepts one connection and closes it at once.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    Listener listener;
    const std::uint16_t port = listener.port();
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
    ::close(::accept(listener.native(), nullptr, nullptr));
    char done = 0;
    (void)::read(done_pipe[0], &done, 1);
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char byte = 0;
  EXPECT_EQ(::read(client.get(), &byte, 1), 0) << "the listener's side did not close";

  const PeerAnswer answer = peer_owner(client.get());
  ASSERT_TRUE(answer.has_value()) << describe(answer.error());
  EXPECT_FALSE(answer->own_user);
  EXPECT_EQ(answer->user, "uid 65534");

  EXPECT_EQ(::write(done_pipe[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  for (const int end : {port_pipe[0], port_pipe[1], done_pipe[0], done_pipe[1]}) ::close(end);
}

}  // namespace
}  // namespace marblecove::platform
