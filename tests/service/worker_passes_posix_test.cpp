// A pass that floods standard error with lines ends once it holds
// pass_line_limit of them. Standard error is redirected with POSIX calls, so
// this part runs on Linux only.
#include "service/worker_passes.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "logging/log.hpp"

namespace marblecove::service {
namespace {

// Standard error into /dev/null, with the logger installed, for a test whose
// lines only have to be written.
class DiscardedStderr {
 public:
  DiscardedStderr() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    ::setenv("MARBLECOVE_LOG", "info", 1);
    ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
    logging::init_console_logging();
  }
  DiscardedStderr(const DiscardedStderr&) = delete;
  DiscardedStderr& operator=(const DiscardedStderr&) = delete;
  ~DiscardedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A flood of lines in one pass: once the pass holds pass_line_limit of them
// it ends there, and the reply that waited goes out, instead of waiting for
// the lines of every handler that was ready.
TEST(WorkerPasses, APassEndsWhereItsLinesReachTheLimit) {
  const DiscardedStderr discarded;
  const std::string kibibyte_message(1000, 'x');
  constexpr long flood = 3 * pass_line_limit / 1024;
  asio::io_context context(1);
  long handlers_run = 0;
  long resumed_after = -1;
  asio::post(context, [&] {
    logging::log_message(logging::LogLevel::Info, logging::daemon_target, "first");
    async_wait_for_log_write([&] { resumed_after = handlers_run; });
  });
  for (long i = 0; i < flood; ++i) {
    asio::post(context, [&] {
      logging::log_message(logging::LogLevel::Info, logging::daemon_target, "{}",
                           kibibyte_message);
      ++handlers_run;
    });
  }
  run_in_passes(context);
  EXPECT_EQ(handlers_run, flood);
  EXPECT_GE(resumed_after, 0);
  EXPECT_LE(resumed_after, static_cast<long>(pass_line_limit / 1000) + 1);
}

}  // namespace
}  // namespace marblecove::service
