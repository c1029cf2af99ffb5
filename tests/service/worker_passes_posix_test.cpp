// A pass that floods standard error with lines ends once it holds
// pass_line_limit of them; a loop whose lines wait behind another thread's
// write goes on with its other work, and its replies still follow its
// lines. Standard error is redirected with POSIX calls, so this part runs
// on Linux only.
#include "service/worker_passes.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "logging/log.hpp"
#include "support/wait_for.hpp"

namespace marblecove::service {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

// Standard error into `into` (which it closes), with the logger installed
// at info level without colour, until destroyed.
class LoggingInto {
 public:
  explicit LoggingInto(int into) : saved_(::dup(STDERR_FILENO)) {
    ::dup2(into, STDERR_FILENO);
    ::close(into);
    ::setenv("MARBLECOVE_LOG", "info", 1);
    ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
    logging::init_console_logging();
  }
  LoggingInto(const LoggingInto&) = delete;
  LoggingInto& operator=(const LoggingInto&) = delete;
  ~LoggingInto() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Standard error into /dev/null, for a test whose lines only have to be
// written.
class DiscardedStderr : LoggingInto {
 public:
  DiscardedStderr() : LoggingInto(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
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

// Standard error into a pipe of one page that nobody reads until read_all():
// a write of more than a page waits there.
class PipedStderr {
 public:
  PipedStderr() : ends_(one_page_pipe()), logging_(std::in_place, ends_.write) {}
  PipedStderr(const PipedStderr&) = delete;
  PipedStderr& operator=(const PipedStderr&) = delete;
  ~PipedStderr() {
    logging_.reset();
    if (reader_.joinable()) reader_.join();
    ::close(ends_.read);
  }

  // Whether the pipe is full: a writer of more than it holds waits.
  bool full() const {
    int queued = 0;
    return ::ioctl(ends_.read, FIONREAD, &queued) == 0 && queued >= 4096;
  }

  // From now on the pipe is read, until standard error is put back.
  void read_all() {
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(ends_.read, buffer, sizeof buffer);
        if (got <= 0) return;
        const std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }

  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  struct Ends {
    int read = -1;
    int write = -1;
  };
  static Ends one_page_pipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    return {ends[0], ends[1]};
  }

  Ends ends_;
  // Put back before the reader is joined: then the reader sees the end.
  std::optional<LoggingInto> logging_;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

// One loop's write waits on a standard error that takes nothing. Another
// loop's pass logs a line and ends: its reply must wait for that line, yet
// the loop itself must go on with its other handlers meanwhile, not wait
// for the first loop's write. Once standard error is read again, both lines
// come out, the first loop's first, and only then the reply goes out.
TEST(WorkerPasses, ALoopGoesOnWhileItsLinesWaitBehindAnotherLoopsWrite) {
  PipedStderr piped;
  asio::io_context writing(1);
  asio::io_context waiting(1);
  auto writing_guard = asio::make_work_guard(writing);
  auto waiting_guard = asio::make_work_guard(waiting);
  std::thread writer([&] { run_in_passes(writing); });
  asio::post(writing, [] {
    logging::log_message(logging::LogLevel::Info, logging::daemon_target, "first loop {}",
                         std::string(16 * 1024, 'x'));
  });
  ASSERT_TRUE(wait_for([&] { return piped.full(); }, 10s));

  std::atomic<bool> replied{false};
  std::atomic<bool> went_on{false};
  std::thread waiter([&] { run_in_passes(waiting); });
  asio::post(waiting, [&] {
    logging::log_message(logging::LogLevel::Info, logging::daemon_target, "second loop");
    async_wait_for_log_write([&] { replied = true; });
  });
  // Posted after the pass above has ended: it runs once that pass has
  // handed its line over.
  asio::post(waiting, [&] { asio::post(waiting, [&] { went_on = true; }); });
  EXPECT_TRUE(wait_for([&] { return went_on.load(); }, 10s));
  EXPECT_FALSE(replied.load());

  piped.read_all();
  EXPECT_TRUE(wait_for([&] { return replied.load(); }, 10s));
  EXPECT_TRUE(
      wait_for([&] { return piped.text().find("second loop") != std::string::npos; }, 10s));
  const std::string text = piped.text();
  const auto first = text.find("first loop");
  const auto second = text.find("second loop");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);

  writing_guard.reset();
  waiting_guard.reset();
  writing.stop();
  waiting.stop();
  writer.join();
  waiter.join();
}

}  // namespace
}  // namespace marblecove::service
