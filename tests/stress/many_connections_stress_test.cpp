// Scenarios 1 and 2: many concurrent connections, and slow clients beside
// normal ones.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "stress/figures.hpp"
#include "stress/process_stats.hpp"
#include "stress/stress_support.hpp"

namespace marblecove::stress {
namespace {

using testing::DaemonProcess;
using testing::pong_reply;
using testing::TestClient;
using namespace std::chrono_literals;

// Connects all clients first, then sends one Ping on each, then reads one reply from each. The
// client objects stay in the vector until the test ends, so the memory reading and the late
// connection both happen while 10,000 connections are still open.
TEST(Stress, TenThousandConcurrentConnectionsAreAllAnswered) {
  constexpr std::size_t count = 10'000;
  // Each connection takes a descriptor in this process, so the request is for 10,100: one per
  // client plus 100 spare. This runs before the daemon starts because a child process takes its
  // limits from its parent at launch.
  ASSERT_TRUE(raise_descriptor_limit(count + 100)) << "the open-file limit is too low";
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);
  // A failed reading becomes 0. That distorts only the reported figure, as no expectation uses the
  // memory numbers.
  const std::size_t idle_kib = resident_kib(daemon->pid()).value_or(0);

  const auto start = std::chrono::steady_clock::now();
  std::vector<TestClient> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto client = connect_to_daemon();
    ASSERT_TRUE(client) << "connection " << i;
    clients.push_back(std::move(*client));
  }
  // No reply is read until every Ping is sent, so requests from all the connections can be
  // outstanding together. Anything but the exact pong leaves the count one short.
  for (TestClient& client : clients) client.send(ping_line);
  std::size_t answered = 0;
  for (TestClient& client : clients) answered += client.read_line() == pong_reply ? 1 : 0;
  // Taken before the pause below, so the figure covers connecting, sending and reading but not the
  // 200 ms of idling.
  const double elapsed = seconds_since(start);

  // Every connection now idles; the daemon still takes new ones.
  std::this_thread::sleep_for(200ms);
  const std::size_t loaded_kib = resident_kib(daemon->pid()).value_or(0);
  auto late = connect_to_daemon();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->request(ping_line), pong_reply);
  EXPECT_EQ(answered, count);
  // The per-connection cost is the growth divided by the count: 10,240 KiB idle and 90,240 KiB
  // loaded give 80,000 / 10,000 = 8.00 KiB. Both readings become doubles before the subtraction,
  // since unsigned values would wrap if the loaded one were smaller.
  report_figure("1 10,000 concurrent connections",
                fmt::format("{}/{} answered in {:.2f} s; daemon RSS {:.1f} MiB idle, {:.1f} MiB "
                            "holding {} idle connections ({:.2f} KiB each)",
                            answered, count, elapsed, idle_kib / 1024.0, loaded_kib / 1024.0, count,
                            (static_cast<double>(loaded_kib) - static_cast<double>(idle_kib)) /
                                static_cast<double>(count)));
}

// The Ping latency (99th percentile) above which normal clients count as
// starved by slow ones.
constexpr double starvation_bound_ms = 500;

// Holds one sample per answered request. A client stops at its first failure, so in a merged
// result the failures equal the number of clients that dropped out.
struct Latencies {
  std::vector<double> milliseconds;
  std::size_t failures = 0;
};

// `clients` connections each sending Ping and reading its reply, one at a
// time, for `duration`.
Latencies run_ping_clients(std::size_t clients, std::chrono::seconds duration) {
  // Sized before any thread starts and never resized, so each thread can write to its own element
  // without a lock.
  std::vector<Latencies> per_client(clients);
  std::vector<std::thread> threads;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (std::size_t i = 0; i < clients; ++i) {
    // The index is copied because the loop goes on changing it. The rest is captured by reference,
    // which holds because the threads are joined before this function returns.
    threads.emplace_back([&, i] {
      auto client = connect_to_daemon();
      if (!client) {
        ++per_client[i].failures;
        return;
      }
      // The deadline is checked only between requests, so one sent just before it is still waited
      // for and counted.
      while (std::chrono::steady_clock::now() < deadline) {
        const auto sent = std::chrono::steady_clock::now();
        if (client->request(ping_line) != pong_reply) {
          ++per_client[i].failures;
          return;
        }
        per_client[i].milliseconds.push_back(seconds_since(sent) * 1000);
      }
    });
  }
  // The merge below reads what the threads wrote, so it must wait for all of them.
  for (auto& thread : threads) thread.join();
  Latencies all;
  for (const Latencies& one : per_client) {
    all.milliseconds.insert(all.milliseconds.end(), one.milliseconds.begin(),
                            one.milliseconds.end());
    all.failures += one.failures;
  }
  return all;
}

TEST(Stress, SlowClientsDoNotStarveNormalOnes) {
  constexpr std::size_t slow_count = 1000;
  constexpr std::size_t normal_count = 50;
  constexpr auto phase = 10s;
  ASSERT_TRUE(raise_descriptor_limit(slow_count + normal_count + 100));
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);

  // The baseline is taken on the same daemon before any slow client exists, so the two runs differ
  // only in the slow connections.
  const Latencies alone = run_ping_clients(normal_count, phase);
  std::vector<TestClient> slow;
  for (std::size_t i = 0; i < slow_count; ++i) {
    auto client = connect_to_daemon();
    ASSERT_TRUE(client);
    // Half a Ping with no newline; the second half sent later completes exactly the ping line. The
    // client is kept in the vector so that its connection stays open during the second run.
    client->send("{\"action\":\"Pi");
    slow.push_back(std::move(*client));
  }
  const Latencies beside_slow = run_ping_clients(normal_count, phase);

  // The slow clients were only waiting: each finishes its line and is answered.
  for (TestClient& client : slow) client.send("ng\"}\n");
  std::size_t slow_answered = 0;
  for (TestClient& client : slow) slow_answered += client.read_line() == pong_reply ? 1 : 0;

  EXPECT_EQ(alone.failures, 0u);
  EXPECT_EQ(beside_slow.failures, 0u);
  // The percentile of no samples is 0, which would pass the latency bound below, so an empty run
  // has to be caught here.
  EXPECT_GT(beside_slow.milliseconds.size(), 0u);
  // A starved client waits seconds; a served one well under a millisecond on
  // a quiet machine. The bound leaves room for a machine shared with builds.
  EXPECT_LT(percentile(beside_slow.milliseconds, 0.99), starvation_bound_ms);
  EXPECT_EQ(slow_answered, slow_count);
  report_figure(
      "2 1,000 slow clients beside 50 normal ones",
      fmt::format("Ping p50/p99 alone {:.3f}/{:.3f} ms ({} requests), beside 1,000 slow clients "
                  "{:.3f}/{:.3f} ms ({} requests); {}/{} slow clients answered afterwards",
                  percentile(alone.milliseconds, 0.5), percentile(alone.milliseconds, 0.99),
                  alone.milliseconds.size(), percentile(beside_slow.milliseconds, 0.5),
                  percentile(beside_slow.milliseconds, 0.99), beside_slow.milliseconds.size(),
                  slow_answered, slow_count));
}

}  // namespace
}  // namespace marblecove::stress
