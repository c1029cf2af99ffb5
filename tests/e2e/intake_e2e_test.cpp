// New connections while a worker runs a long command: with more than one
// worker, the intake must not wait for it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "support/socket_table.hpp"
#include "support/test_client.hpp"
#include "support/wait_for.hpp"

namespace marblecove::testing {
namespace {

using namespace std::chrono_literals;

// A plain blocking socket for the walking client, whose reply the test only
// looks for, with poll, and never reads.
class RawConnection {
 public:
  RawConnection() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(DaemonProcess::port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 &&
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Whether any reply byte has arrived, without waiting.
  bool has_reply() const {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
  }
  // The client's own port, which names its connection in the socket table.
  std::uint16_t local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int fd_ = -1;
};

// Keys enough that walking them and writing their reply keeps a worker busy
// far longer than a connect and a Ping take.
constexpr int key_count = 1'000'000;
constexpr int batch = 10'000;

bool fill_registry(TestClient& client) {
  std::string lines;
  for (int i = 0; i < batch; ++i) lines += R"({"action":"RequestPath"})" "\n";
  for (int sent = 0; sent < key_count; sent += batch) {
    if (!client.send(lines)) return false;
    for (int i = 0; i < batch; ++i) {
      if (!client.read_line()) return false;
    }
  }
  return true;
}

// A daemon on the processors of `cpu_list` (a worker each), quiet below
// warn, whose registry holds key_count keys; the connection that reserved
// them stays open, as the first of the connections handed out in turn.
struct DaemonWithKeys {
  std::unique_ptr<DaemonProcess> daemon;
  std::optional<TestClient> filler;
};

void start_with_keys(const std::string& cpu_list, DaemonWithKeys& started) {
  started.daemon = DaemonProcess::start({{"MARBLECOVE_LOG", "warn"}}, true,
                                        {"taskset", "-c", cpu_list});
  ASSERT_TRUE(started.daemon);
  auto filler = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(filler);
  ASSERT_TRUE(fill_registry(*filler));
  started.filler.emplace(std::move(*filler));
}

// Two workers; the connections are handed to them in turn, so the walking
// client (the third connection) lands on the first worker, the one that used
// to accept, and the prober on the other. The prober's Ping must be answered
// while the walk is still under way: its connection is accepted and served
// without waiting for the walking worker.
TEST(Intake, ANewConnectionIsServedWhileAnotherWorkerWalksAMillionKeys) {
  DaemonWithKeys started;
  ASSERT_NO_FATAL_FAILURE(start_with_keys("0,1", started));
  auto second = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->request(R"({"action":"Ping"})" "\n"), pong_reply);

  RawConnection walker;
  ASSERT_TRUE(walker.connected());
  ASSERT_TRUE(walker.send(R"({"action":"ListKeys"})" "\n"));
  auto prober = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(prober);
  EXPECT_EQ(prober->request(R"({"action":"Ping"})" "\n"), pong_reply);
  EXPECT_FALSE(walker.has_reply()) << "the Ping waited for the walk";
}

// The first `count` processors (or fewer) this test may run on.
std::vector<int> allowed_processors(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(processors.size()) < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  return processors;
}

// Four workers (fewer on a smaller machine), and new connections one after
// another while one client's walk of a million keys is under way: each must
// be answered before the walk's reply shows up, however many there are.
// Handed out in strict turns, one in four would land on the walking worker
// and wait for the whole walk (its Ping answered only after the walk's reply
// is on its way); the hand-off passes over that worker while it walks, so
// three rounds of the others are all answered during the walk.
//
// The walk starts a moment after its line is sent; a connection that was
// handed to the walking worker just before could still wait for it, so a
// walk that ends the probes early is tried again with a fresh walker.
TEST(Intake, NewConnectionsPassOverTheWorkerThatWalks) {
  const std::vector<int> processors = allowed_processors(4);
  if (processors.size() < 2) GTEST_SKIP() << "needs two processors for two workers";
  const int workers = static_cast<int>(processors.size());
  std::string cpu_list;
  for (const int processor : processors) {
    cpu_list += (cpu_list.empty() ? "" : ",") + std::to_string(processor);
  }
  DaemonWithKeys started;
  ASSERT_NO_FATAL_FAILURE(start_with_keys(cpu_list, started));

  const int wanted = 3 * workers;
  int most_answered = 0;
  for (int attempt = 0; attempt < 3 && most_answered < wanted; ++attempt) {
    RawConnection walker;
    ASSERT_TRUE(walker.connected());
    ASSERT_TRUE(walker.send(R"({"action":"ListKeys"})" "\n"));
    int answered = 0;
    while (answered < wanted) {
      auto prober = TestClient::connect(DaemonProcess::port);
      ASSERT_TRUE(prober);
      ASSERT_EQ(prober->request(R"({"action":"Ping"})" "\n"), pong_reply);
      if (walker.has_reply()) break;
      ++answered;
    }
    most_answered = std::max(most_answered, answered);
  }
  EXPECT_EQ(most_answered, wanted) << "a new connection waited for the walk";
}

// Two workers, the connections handed out in turn: the filler on the first,
// the walker on the second, an idle connection on the first, so that the
// turn is the walker's worker's again when its walk starts. A connection
// that arrives once the walk is under way must still go to the first
// worker and be answered during the walk: its worker is chosen when the
// connection is taken, not when the accept loop began to wait for it.
TEST(Intake, AConnectionArrivingDuringAWalkSkipsTheWalkerEvenOnItsTurn) {
  DaemonWithKeys started;
  ASSERT_NO_FATAL_FAILURE(start_with_keys("0,1", started));
  RawConnection walker;
  ASSERT_TRUE(walker.connected());
  auto idle = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(idle);
  ASSERT_EQ(idle->request(R"({"action":"Ping"})" "\n"), pong_reply);

  ASSERT_TRUE(walker.send(R"({"action":"ListKeys"})" "\n"));
  // Read by the daemon: the walk is under way, on the worker whose turn it
  // is.
  ASSERT_TRUE(wait_for(
      [&] { return unread_bytes(DaemonProcess::port, walker.local_port()) == 0ul; }, 10s));
  auto prober = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(prober);
  EXPECT_EQ(prober->request(R"({"action":"Ping"})" "\n"), pong_reply);
  EXPECT_FALSE(walker.has_reply()) << "the Ping waited for the walk";
}

}  // namespace
}  // namespace marblecove::testing
