// A connection that keeps sending Ping costs the daemon no allocation once
// it is warmed up: the line buffer, the reply buffer and the coroutine frames
// are all reused.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "service/in_process_server.hpp"
#include "support/allocation_counter.hpp"
#include "support/test_client.hpp"

namespace marblecove::service {
namespace {

// Sends `rounds` pipelined bursts of `burst` Pings and reads every reply,
// allocating nothing on this side. Returns false on any short exchange.
bool exchange_pings(int fd, int rounds, int burst) {
  static constexpr std::string_view ping = "{\"action\":\"Ping\"}\n";
  char request[64 * 18];
  char reply[64 * 128];
  for (int i = 0; i < burst; ++i) std::memcpy(request + i * ping.size(), ping.data(), ping.size());
  const std::size_t request_size = ping.size() * static_cast<std::size_t>(burst);
  const std::size_t reply_size = testing::pong_reply.size() * static_cast<std::size_t>(burst);
  for (int round = 0; round < rounds; ++round) {
    if (::send(fd, request, request_size, MSG_NOSIGNAL) != static_cast<ssize_t>(request_size)) {
      return false;
    }
    std::size_t received = 0;
    while (received < reply_size) {
      const ssize_t got = ::recv(fd, reply + received, reply_size - received, 0);
      if (got <= 0) return false;
      received += static_cast<std::size_t>(got);
    }
  }
  return true;
}

// The counter sees every form of allocation, over-aligned ones included:
// a registry's shards are aligned to cache lines.
TEST(SteadyState, TheCounterSeesOverAlignedAllocations) {
  const long before = testing::allocation_count();
  auto registry = std::make_unique<ShelfRegistry>(4);
  EXPECT_GT(testing::allocation_count(), before + 1) << "the registry and its shards";
  struct alignas(64) Line {
    char bytes[64];
  };
  const long before_line = testing::allocation_count();
  auto line = std::make_unique<Line>();
  EXPECT_EQ(testing::allocation_count(), before_line + 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(line.get()) % 64, 0u);
}

TEST(SteadyState, PingsAllocateNothing) {
  testing::InProcessServer server(1);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (int burst : {1, 64}) {
    SCOPED_TRACE(burst);
    ASSERT_TRUE(exchange_pings(fd, 200, burst));  // warm up buffers and frame caches
    const long before = testing::allocation_count();
    ASSERT_TRUE(exchange_pings(fd, 1000, burst));
    EXPECT_EQ(testing::allocation_count() - before, 0);
  }
  ::close(fd);
}

}  // namespace
}  // namespace marblecove::service
