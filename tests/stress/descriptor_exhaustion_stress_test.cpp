// Scenario 7: the daemon runs out of file descriptors.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "stress/figures.hpp"
#include "stress/process_stats.hpp"
#include "stress/stress_support.hpp"
#include "support/wait_for.hpp"

namespace marblecove::stress {
namespace {

using testing::DaemonProcess;
using testing::pong_reply;
using testing::TestClient;
using testing::wait_for;
using namespace std::chrono_literals;

// Both limits, since the daemon raises its soft limit to the hard one.
constexpr int descriptor_limit = 64;
// The daemon runs one worker per processor it may use, and each worker
// holds descriptors of its own (its event queue, its lookup socket): on a
// machine of many cores the workers alone would take the limit, and the
// daemon would not start. Two processors keep the scenario the same on
// every machine.
constexpr const char* two_processors = "0,1";

TEST(Stress, RunningOutOfDescriptorsNeitherSpinsNorStopsServing) {
  constexpr std::size_t held = 30;    // well within the limit
  constexpr std::size_t flood = 200;  // far beyond it
  ASSERT_TRUE(raise_descriptor_limit(held + flood + 100));
  auto daemon = DaemonProcess::start(
      {}, true,
      {"taskset", "-c", two_processors, "prlimit", fmt::format("--nofile={0}:{0}", descriptor_limit)});
  ASSERT_TRUE(daemon);
  const pid_t pid = daemon->pid();

  std::vector<TestClient> first;
  for (std::size_t i = 0; i < held; ++i) {
    auto client = connect_to_daemon();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->request(ping_line), pong_reply) << "connection " << i;
    first.push_back(std::move(*client));
  }
  // The kernel completes these handshakes; the daemon can accept only some.
  std::vector<TestClient> extra;
  for (std::size_t i = 0; i < flood; ++i) {
    auto client = connect_to_daemon();
    ASSERT_TRUE(client);
    extra.push_back(std::move(*client));
  }
  ASSERT_TRUE(wait_for([&] { return open_sockets(pid).value_or(0) >= held; }, 10s));
  std::this_thread::sleep_for(500ms);
  const std::size_t sockets_at_limit = open_sockets(pid).value_or(0);

  const double cpu_before = cpu_seconds(pid).value_or(0);
  std::this_thread::sleep_for(2s);
  const double cpu_over_two_seconds = cpu_seconds(pid).value_or(0) - cpu_before;

  std::size_t still_answered = 0;
  for (TestClient& client : first) still_answered += client.request(ping_line) == pong_reply;

  // Freeing descriptors lets the daemon accept again.
  extra.clear();
  while (first.size() > held / 2) first.pop_back();
  auto late = connect_to_daemon();
  ASSERT_TRUE(late);
  const bool accepts_again = late->request(ping_line) == pong_reply;

  ASSERT_EQ(::kill(pid, 0), 0) << "the daemon is gone";
  EXPECT_EQ(still_answered, held);
  EXPECT_TRUE(accepts_again);
  // A spinning accept loop burns the whole two seconds; one pausing as it
  // should uses a few milliseconds.
  EXPECT_LT(cpu_over_two_seconds, 1.0);
  report_figure(
      "7 out of descriptors (limit 64)",
      fmt::format("{} sockets held at the limit with {} connections waiting; daemon CPU {:.3f} s "
                  "over 2 s; {}/{} held connections still answered; accepts again after "
                  "descriptors are freed: {}",
                  sockets_at_limit, held + flood, cpu_over_two_seconds, still_answered, held,
                  accepts_again ? "yes" : "no"));
}

}  // namespace
}  // namespace marblecove::stress
