// A written line costs no allocation once the thread's buffers have grown.
// Counts every operator new of the process, so it runs alone in its own
// executable, with standard error led to /dev/null.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/allocation_counter.hpp"
#include "logging/log.hpp"

namespace marblecove::logging {
namespace {

TEST(ConsoleLogger, WritesLinesWithoutAllocatingInSteadyState) {
  ::setenv("MARBLECOVE_LOG", "info/connection", 1);
  ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
  const int saved = ::dup(STDERR_FILENO);
  const int null_device = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null_device, 0);
  ::dup2(null_device, STDERR_FILENO);
  init_console_logging();

  auto log_some = [] {
    for (int i = 0; i < 100; ++i) {
      log_message(LogLevel::Info, daemon_target, "Accepted connection from: 127.0.0.1:{}", i);
      log_message(LogLevel::Info, daemon_target, "Reserved path {} for key {}", "\"/tmp/x\"", i);
      log_message(LogLevel::Debug, daemon_target, "dropped {}", i);
    }
  };
  log_some();
  const long before = testing::allocation_count();
  log_some();
  const long after = testing::allocation_count();

  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null_device);
  EXPECT_EQ(after - before, 0);
}

}  // namespace
}  // namespace marblecove::logging
