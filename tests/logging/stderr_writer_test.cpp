// Standard error's stall bound after Ctrl+C, against a pipe: a reader that
// takes a few bytes now and then keeps it, one that stops loses it after the
// stall limit; the writer blocked in its write and the writer waiting for
// the lock both let go once it is given up, their lines are counted, and
// later lines are dropped at once. The state is for the whole process: one
// test binary.
#include "logging/stderr_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace marblecove::logging {
namespace {

using namespace std::chrono_literals;

// Standard error into a pipe that is never read.
class UnreadStderr {
 public:
  UnreadStderr() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    reader_ = ends[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  UnreadStderr(const UnreadStderr&) = delete;
  UnreadStderr& operator=(const UnreadStderr&) = delete;
  ~UnreadStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(reader_);
  }

  // Reads `count` bytes, as a slow reader would.
  void take(std::size_t count) const {
    std::string buffer(count, '\0');
    if (::read(reader_, buffer.data(), count) < 0) throw std::runtime_error("read");
  }

  // The bytes written and not read.
  int queued() const {
    int count = 0;
    ::ioctl(reader_, FIONREAD, &count);
    return count;
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
};

// `count` lines of 100 bytes.
std::string lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += std::string(99, 'x') + "\n";
  return text;
}

TEST(StderrWriter, AReaderThatStopsIsGivenUpAndItsWritersLetGo) {
  const UnreadStderr unread;
  // More than any pipe holds: the first writer blocks in its write, holding
  // the lock; the second waits for the lock.
  auto blocked = std::async(std::launch::async, [] { return write_to_stderr(lines(20'000)); });
  const auto started = std::chrono::steady_clock::now();
  while (unread.queued() < 32 * 1024 && std::chrono::steady_clock::now() - started < 10s) {
    std::this_thread::sleep_for(1ms);
  }
  auto waiting = std::async(std::launch::async, [] { return write_to_stderr(lines(3)); });
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

  EXPECT_FALSE(stderr_stalled()) << "before Ctrl+C nothing is measured";
  count_unwritten_lines();

  // A reader that takes a little every half second, slower than any writer
  // needs: never a stall, however long it goes on beyond the limit.
  const auto reading_until = std::chrono::steady_clock::now() + stderr_stall_limit + 1s;
  auto last_read = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < reading_until) {
    if (std::chrono::steady_clock::now() - last_read >= 500ms) {
      unread.take(100);
      last_read = std::chrono::steady_clock::now();
    }
    ASSERT_FALSE(stderr_stalled()) << "a reader that keeps reading was taken for a stalled one";
    std::this_thread::sleep_for(stderr_stall_check_interval);
  }
  // The reader stops: a stall from its last byte on, once the limit is up.
  const auto stopped_reading = std::chrono::steady_clock::now();
  while (!stderr_stalled()) {
    ASSERT_LT(std::chrono::steady_clock::now() - stopped_reading, stderr_stall_limit + 2s)
        << "a reader that stopped was never taken for a stalled one";
    std::this_thread::sleep_for(stderr_stall_check_interval);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - last_read, stderr_stall_limit);
  EXPECT_EQ(blocked.wait_for(0ms), std::future_status::timeout);

  const auto stopped = std::chrono::steady_clock::now();
  stop_waiting_on_stderr();
  EXPECT_TRUE(stderr_given_up());
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(waiting.get());
  // The blocked write got part of its lines out; the other none.
  const std::uint64_t counted = unwritten_line_count();
  EXPECT_GT(counted, 3u);
  EXPECT_LE(counted, 20'003u);

  // Later lines are not tried: they are dropped and counted at once.
  const auto later = std::chrono::steady_clock::now();
  EXPECT_FALSE(write_to_stderr(lines(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - later, 100ms);
  EXPECT_EQ(unwritten_line_count(), counted + 2);
  // The pipe is full: the last report cannot go out either, and does not wait.
  EXPECT_FALSE(write_to_stderr_without_waiting(lines(1)));
}

}  // namespace
}  // namespace marblecove::logging
