// Running a context in passes: what waits for a pass's log write is resumed
// once the pass ends, also while other work never runs dry, and is never
// lost or run late on a thread that does not run passes.
#include "service/worker_passes.hpp"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "logging/log.hpp"

namespace marblecove::service {
namespace {

// Posts itself again every time it runs: work that never runs dry.
struct EndlessWork {
  asio::io_context& context;
  long& runs;
  void operator()() const {
    ++runs;
    asio::post(context, *this);
  }
};

TEST(WorkerPasses, AWaitingHandlerIsResumedWhileOtherWorkNeverRunsDry) {
  asio::io_context context(1);
  long endless_runs = 0;
  asio::post(context, EndlessWork{context, endless_runs});
  bool resumed = false;
  asio::post(context, [&] {
    async_wait_for_log_write([&] {
      resumed = true;
      context.stop();
    });
  });
  run_in_passes(context);
  EXPECT_TRUE(resumed);
  EXPECT_GT(endless_runs, 0);
}

TEST(WorkerPasses, AWaitingHandlerIsResumedAfterTheHandlersOfItsPass) {
  asio::io_context context(1);
  std::vector<int> order;
  asio::post(context, [&] {
    async_wait_for_log_write([&] {
      order.push_back(3);
      context.stop();
    });
    order.push_back(1);
  });
  asio::post(context, [&] { order.push_back(2); });
  run_in_passes(context);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WorkerPasses, StoppingEndsTheWaitingHandlersOnTheirThread) {
  asio::io_context context(1);
  // The handler's state is released when the waiting handler is destroyed
  // unrun, as a waiting connection's frame is.
  auto state = std::make_shared<int>(0);
  std::weak_ptr<int> watched = state;
  asio::post(context, [&context, state = std::move(state)]() mutable {
    async_wait_for_log_write([state = std::move(state)] { ++*state; });
    context.stop();
  });
  run_in_passes(context);
  EXPECT_TRUE(watched.expired());
}

TEST(WorkerPasses, WithoutPassesTheWaitCompletesThroughTheContext) {
  asio::io_context context(1);
  EXPECT_FALSE(must_wait_for_log_write());
  bool resumed = false;
  asio::post(context, [&] {
    async_wait_for_log_write(asio::bind_executor(context, [&] { resumed = true; }));
  });
  context.run();
  EXPECT_TRUE(resumed);
}

// A pass that cannot post its end (no memory) ends at once: the handler
// that waits is resumed, not left until some other line comes, which on an
// idle connection is never.
TEST(WorkerPasses, AWaitingHandlerIsResumedWhenThePassCannotPostItsEnd) {
  detail::before_posting_end_of_pass = [] { throw std::bad_alloc(); };
  asio::io_context context(1);
  bool resumed = false;
  asio::post(context, [&] { async_wait_for_log_write([&] { resumed = true; }); });
  run_in_passes(context);
  detail::before_posting_end_of_pass = nullptr;
  EXPECT_TRUE(resumed);
}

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
