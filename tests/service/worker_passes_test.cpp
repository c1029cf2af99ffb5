// A worker in passes writes the log lines of a pass in one write at its end,
// and a task waiting for the end of the pass goes on only after that write.
// Standard error is a sequenced-packet socket here, so that each write
// arrives as one message. init_console_logging() works once per process, so
// this file holds a single test.
#include "service/worker_passes.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "support/packet_stderr.hpp"

namespace marblecove::service {
namespace {

using logging::daemon_target;
using logging::LogLevel;

TEST(WorkerPasses, APassWritesItsLinesOnceAndWaitersGoOnAfterThem) {
  ::setenv("MARBLECOVE_LOG", "info", 1);
  ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
  testing::PacketStderr captured;
  logging::init_console_logging();

  asio::io_context context(1);
  std::vector<std::string> seen_after_wait;  // what each task found written when it went on
  constexpr int tasks = 3;
  int finished = 0;
  for (int i = 0; i < tasks; ++i) {
    asio::co_spawn(
        context,
        [&, i]() -> ConnectionTask<void> {
          logging::log_message(LogLevel::Info, daemon_target, "task {}", i);
          EXPECT_TRUE(lines_held_until_end_of_pass());
          co_await end_of_pass();
          EXPECT_FALSE(lines_held_until_end_of_pass()) << "a new pass holds nothing yet";
          for (const std::string& write : captured.writes()) seen_after_wait.push_back(write);
          if (++finished == tasks) context.stop();
        },
        asio::detached);
  }
  run_in_passes(context);

  // The three tasks ran in one pass: their lines went out in one write, which
  // the first task to go on found.
  ASSERT_EQ(seen_after_wait.size(), 1u);
  const std::string& write = seen_after_wait.front();
  for (int i = 0; i < tasks; ++i) {
    EXPECT_NE(write.find("] task " + std::to_string(i) + "\n"), std::string::npos) << write;
  }
  EXPECT_FALSE(lines_held_until_end_of_pass()) << "outside the loop, nothing is held";
}

}  // namespace
}  // namespace marblecove::service
