// Scenario 8: clients that reset their connection in the middle of a
// pipelined burst or of a large ListKeys reply.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "stress/figures.hpp"
#include "stress/process_stats.hpp"
#include "stress/stress_support.hpp"
#include "support/temp_directory.hpp"
#include "support/wait_for.hpp"

namespace marblecove::stress {
namespace {

using testing::DaemonProcess;
using testing::pong_reply;
using testing::wait_for;
using namespace std::chrono_literals;

std::string repeat(std::string_view line, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

// The bystander connects and records its keys first, so its open connection and the registry can
// both be checked after 100 rounds of two resets, 200 in all.
TEST(Stress, ResetsMidBurstEndOnlyTheirOwnTasks) {
  // A key's text has 36 characters; with two quotes and a comma that is 39 bytes, and 5000 of them
  // make 195,000.
  constexpr std::size_t records = 5000;  // a ListKeys reply of about 200 KB
  constexpr int resets_per_kind = 100;
  testing::ScratchDirectory files;
  auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
  ASSERT_TRUE(daemon);
  const pid_t pid = daemon->pid();

  auto bystander = connect_to_daemon();
  ASSERT_TRUE(bystander);
  bystander->send(repeat(request_path_line, records));
  // Every reply is read here, or the bystander's later Ping would be paired with a leftover
  // reservation.
  for (std::size_t i = 0; i < records; ++i)
    ASSERT_TRUE(parse_reservation(bystander->read_line().value_or("")));
  // Counted while the bystander is connected, so its socket belongs to the level that the daemon
  // must return to.
  const std::size_t baseline_sockets = open_sockets(pid).value_or(0);

  const std::string ping_burst = repeat(ping_line, 20'000);
  // Twenty replies of about 200 KB come to some 4 MB, of which the client reads one line before it
  // resets.
  const std::string list_burst = repeat(list_keys_line, 20);
  for (int round = 0; round < resets_per_kind; ++round) {
    for (const std::string* burst : {&ping_burst, &list_burst}) {
      auto rude = connect_to_daemon();
      ASSERT_TRUE(rude);
      rude->send(*burst);
      // Read a little of the answer so the daemon is surely mid-write.
      (void)rude->read_line();
      rude->reset();
    }
  }
  // The outcome is kept and checked last, so a timeout still lets the checks below run. A failed
  // count reads as 0 and ends the wait at once, so this alone does not show that the daemon lives.
  const bool tasks_ended =
      wait_for([&] { return open_sockets(pid).value_or(0) <= baseline_sockets; }, 10s);
  const std::size_t sockets_after = open_sockets(pid).value_or(0);

  // Signal 0 delivers nothing and only asks whether the process exists.
  ASSERT_EQ(::kill(pid, 0), 0) << "the daemon is gone";
  EXPECT_EQ(bystander->request(ping_line), pong_reply);
  const auto listed = parse_keys(bystander->request(list_keys_line).value_or(""));
  ASSERT_TRUE(listed);
  // The reset clients sent only Ping and ListKeys, so the count must be unchanged.
  EXPECT_EQ(listed->size(), records);
  auto late = connect_to_daemon();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->request(ping_line), pong_reply);
  EXPECT_TRUE(tasks_ended) << sockets_after << " sockets, " << baseline_sockets << " before";
  report_figure("8 abrupt disconnects",
                fmt::format("{} resets mid-burst ({} during Ping bursts, {} during 200 KB ListKeys "
                            "replies): daemon sockets {} before, {} after; bystander and new "
                            "clients answered; {}/{} records kept",
                            2 * resets_per_kind, resets_per_kind, resets_per_kind, baseline_sockets,
                            sockets_after, listed->size(), records));
}

}  // namespace
}  // namespace marblecove::stress
