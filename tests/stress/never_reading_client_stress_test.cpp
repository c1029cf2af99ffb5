// Scenario 3: a client that pipelines 100,000 Pings and never reads.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "e2e/daemon_process.hpp"
#include "stress/figures.hpp"
#include "stress/process_stats.hpp"
#include "stress/stress_support.hpp"
#include "support/wait_for.hpp"

namespace marblecove::stress {
namespace {

using testing::DaemonProcess;
using testing::pong_reply;
using testing::wait_for;
using namespace std::chrono_literals;

// A non-blocking connection to the daemon; -1 on failure.
int connect_non_blocking() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(DaemonProcess::port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends as much of `bytes` as the connection takes, giving up once it has
// taken nothing for `patience`. Returns the number of bytes sent.
std::size_t send_until_stalled(int fd, std::string_view bytes, std::chrono::milliseconds patience) {
  std::size_t sent = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (sent < bytes.size()) {
    const ssize_t got = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (got > 0) {
      sent += static_cast<std::size_t>(got);
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() - last_progress > patience) break;
    std::this_thread::sleep_for(5ms);
  }
  return sent;
}

TEST(Stress, ClientThatNeverReadsCannotGrowTheDaemonNorStallOthers) {
  constexpr std::size_t pings = 100'000;
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);
  const pid_t pid = daemon->pid();
  const std::size_t baseline_sockets = open_sockets(pid).value_or(0);
  const std::size_t before_kib = resident_kib(pid).value_or(0);

  std::string burst;
  for (std::size_t i = 0; i < pings; ++i) burst += ping_line;
  const int hog = connect_non_blocking();
  ASSERT_GE(hog, 0);
  const std::size_t sent = send_until_stalled(hog, burst, 2s);
  const std::size_t stalled_kib = resident_kib(pid).value_or(0);

  // Others are served while the daemon waits to write to the hog.
  for (int i = 0; i < 20; ++i) {
    auto other = connect_to_daemon();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->request(ping_line), pong_reply);
  }
  // Closing with replies unread resets the connection; its task must end and
  // give back its socket.
  ::close(hog);
  const bool task_ended =
      wait_for([&] { return open_sockets(pid).value_or(0) <= baseline_sockets; }, 10s);

  EXPECT_TRUE(task_ended) << "the daemon still holds the connection of the closed client";
  // Generous, yet a daemon that gathered the burst's replies (5.6 MB)
  // instead of waiting for the client would exceed it.
  EXPECT_LT(stalled_kib, before_kib + 4 * 1024);
  report_figure(
      "3 100,000 pipelined Pings never read",
      fmt::format(
          "the connection took {:.2f} MB of {:.2f} MB (socket buffers included); RSS {:.1f} MiB "
          "before, {:.1f} MiB while stalled; 20/20 other clients answered; task ended "
          "after disconnect: {}",
          sent / 1e6, burst.size() / 1e6, before_kib / 1024.0, stalled_kib / 1024.0,
          task_ended ? "yes" : "no"));
}

}  // namespace
}  // namespace marblecove::stress
