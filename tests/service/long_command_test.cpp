// The flag by which a worker in a long command (a large ListKeys) keeps new
// connections away: up from the walk until the reply is written, for as long
// as any connection of the worker has such a reply under way.

#include "service/long_command.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "service/in_process_server.hpp"
#include "service/shelf_key.hpp"
#include "support/test_client.hpp"
#include "support/wait_for.hpp"

namespace marblecove::service {
namespace {

using testing::InProcessServer;
using testing::pong_reply;
using testing::TestClient;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr std::string_view list_keys = "{\"action\":\"ListKeys\"}\n";
constexpr std::string_view ping = "{\"action\":\"Ping\"}\n";

// Keys enough that a ListKeys reply (about 15 MB) is far more than a
// connection's buffers take while its client reads nothing.
constexpr int key_count = 400'000;

// A client that sends and then reads only when told, with a small receive
// buffer set before it connects, so that a large reply stays unwritten at
// the server until it reads.
class SlowReader {
 public:
  explicit SlowReader(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  ~SlowReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the end of the first reply line; its length, newline included.
  std::optional<std::size_t> read_reply() {
    std::size_t length = 0;
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
      if (count <= 0) return std::nullopt;
      length += static_cast<std::size_t>(count);
      if (chunk[count - 1] == '\n') return length;
    }
  }

 private:
  int fd_ = -1;
};

// One worker, two connections on it. The first one's walk raises the flag,
// and it stays up while that reply waits for its reader, through another
// connection's commands, short and long; it goes down once the reply is
// read.
TEST(LongCommand, FlagStaysUpUntilEveryLongReplyOfTheWorkerIsWritten) {
  InProcessServer server(1);
  for (int i = 0; i < key_count; ++i) {
    server.registry().insert(make_shelf_key().value(), "/nonexistent");
  }
  SlowReader walker(server.port());
  ASSERT_TRUE(walker.connected());
  auto other = TestClient::connect(server.port());
  ASSERT_TRUE(other);
  EXPECT_FALSE(server.in_long_command(0));

  ASSERT_TRUE(walker.send(list_keys));
  // Served on the same worker, so only once the walk and its reply's text
  // are done and the reply waits for the walker to read.
  ASSERT_EQ(other->request(ping), pong_reply);
  EXPECT_TRUE(server.in_long_command(0)) << "down while the walk's reply is unwritten";

  // The other connection's own long command, read whole, leaves the flag to
  // the walker's reply.
  const auto other_keys = other->request(list_keys);
  ASSERT_TRUE(other_keys);
  EXPECT_GT(other_keys->size(), 32u * key_count);
  // Answered once that connection is past its reply's write.
  ASSERT_EQ(other->request(ping), pong_reply);
  EXPECT_TRUE(server.in_long_command(0)) << "down while the first reply is unwritten";

  const auto walked = walker.read_reply();
  ASSERT_TRUE(walked);
  EXPECT_EQ(*walked, other_keys->size());
  EXPECT_TRUE(wait_for([&] { return !server.in_long_command(0); }, 10s))
      << "still up after every reply was written";
  ASSERT_EQ(other->request(ping), pong_reply);
  EXPECT_FALSE(server.in_long_command(0));
}

}  // namespace
}  // namespace marblecove::service
