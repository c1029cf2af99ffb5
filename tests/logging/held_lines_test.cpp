// Lines held by HoldLines, observed on a standard error that keeps the
// boundaries of writes: a sequenced-packet socket, where each write arrives
// as one message. init_console_logging() works once per process; every test
// here shares the installation.
#include "logging/held_lines.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "support/packet_stderr.hpp"

namespace marblecove::logging {
namespace {

// The messages of a text of log lines, timestamps and levels left out.
std::vector<std::string> messages(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::string_view marker = "marblecoved] ";
  for (std::size_t at; (at = text.find(marker)) != std::string_view::npos;) {
    text.remove_prefix(at + marker.size());
    const std::size_t end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

class HeldLines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);  // as the daemon does
    ::setenv("MARBLECOVE_LOG", "info", 1);
    ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
    testing::PacketStderr quiet;  // no filter warnings expected, but keep them off the console
    init_console_logging();
  }

  static void log(std::string_view text) { log_message(LogLevel::Info, daemon_target, "{}", text); }

  testing::PacketStderr stderr_;
};

TEST_F(HeldLines, WithoutAHolderEachLineIsOneWrite) {
  log("one");
  log("two");
  const auto writes = stderr_.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(messages(writes[0]), std::vector<std::string>{"one"});
  EXPECT_EQ(messages(writes[1]), std::vector<std::string>{"two"});
}

TEST_F(HeldLines, AHolderWritesItsLinesInOrderInOneWriteWhenItEnds) {
  {
    const HoldLines held;
    log("first");
    log("second\nwith a continuation");
    log("third");
    EXPECT_TRUE(stderr_.writes().empty()) << "nothing is written while the lines are held";
  }
  const auto writes = stderr_.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_NE(writes[0].find("second\n    with a continuation\n"), std::string::npos);
  EXPECT_TRUE(writes[0].ends_with("third\n"));
}

TEST_F(HeldLines, AnInnerHolderLeavesTheLinesToTheOuterOne) {
  {
    const HoldLines outer;
    log("before");
    {
      const HoldLines inner;
      log("inside");
    }
    EXPECT_TRUE(stderr_.writes().empty());
    log("after");
  }
  const auto writes = stderr_.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), (std::vector<std::string>{"before", "inside", "after"}));
  log("unheld");
  EXPECT_EQ(stderr_.writes().size(), 1u) << "the thread writes directly again";
}

// A holder that lasts across the handlers of a loop: the hook hears of the
// first line held while none is, write_now writes what is held and the
// holder goes on holding, and holds_lines tells whether anything waits.
TEST_F(HeldLines, ALoopsHolderCallsItsHookOnTheFirstLineAndWritesOnRequest) {
  int hook_calls = 0;
  {
    HoldLines held({[](void* calls) { ++*static_cast<int*>(calls); }, &hook_calls});
    EXPECT_FALSE(holds_lines());
    log("first");
    log("second");
    EXPECT_EQ(hook_calls, 1) << "once for the lines of one write";
    EXPECT_TRUE(holds_lines());
    EXPECT_TRUE(stderr_.writes().empty());

    held.write_now();
    EXPECT_FALSE(holds_lines());
    auto writes = stderr_.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(messages(writes[0]), (std::vector<std::string>{"first", "second"}));

    log("third");
    EXPECT_EQ(hook_calls, 2) << "again once the held lines were written";
    EXPECT_TRUE(stderr_.writes().empty()) << "still holding after write_now";
    {
      HoldLines inner;
      log("fourth");
      inner.write_now();  // an inner holder holds nothing of its own
    }
    EXPECT_TRUE(stderr_.writes().empty());
  }
  const auto writes = stderr_.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), (std::vector<std::string>{"third", "fourth"}));
  EXPECT_EQ(hook_calls, 2);
  EXPECT_FALSE(holds_lines());
}

TEST_F(HeldLines, AHolderWithoutLinesWritesNothing) {
  { const HoldLines held; }
  EXPECT_TRUE(stderr_.writes().empty());
}

TEST_F(HeldLines, LinesAreWrittenWhenAnExceptionLeavesTheHolder) {
  EXPECT_THROW(
      {
        const HoldLines held;
        log("before the failure");
        throw std::runtime_error("failure");
      },
      std::runtime_error);
  const auto writes = stderr_.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), std::vector<std::string>{"before the failure"});
}

// Threads that hold lines at the same time each write their own lines whole,
// in their own order, in one write each.
TEST_F(HeldLines, ThreadsNeverInterleave) {
  constexpr int threads = 4;
  constexpr int lines = 50;
  std::latch all_holding(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const HoldLines held;
      for (int i = 0; i < lines; ++i) {
        log(fmt::format("thread {} line {}", t, i));
        if (i == lines / 2) all_holding.arrive_and_wait();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const auto writes = stderr_.writes();
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(threads));
  std::vector<bool> seen(threads, false);
  for (const std::string& write : writes) {
    const auto got = messages(write);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(lines));
    const int t = got[0][7] - '0';
    ASSERT_TRUE(t >= 0 && t < threads && !seen[t]) << got[0];
    seen[t] = true;
    for (int i = 0; i < lines; ++i) EXPECT_EQ(got[i], fmt::format("thread {} line {}", t, i));
  }
}

// What the process does right before it exits without unwinding: lines held
// on another thread are written, once.
TEST_F(HeldLines, WriteHeldLinesWritesWhatOtherThreadsHold) {
  std::latch holding(2);
  std::latch written(2);
  std::thread worker([&] {
    const HoldLines held;
    log("held on a worker");
    holding.arrive_and_wait();
    written.arrive_and_wait();
  });
  holding.arrive_and_wait();
  write_held_lines();
  const auto writes = stderr_.writes();
  written.arrive_and_wait();
  worker.join();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), std::vector<std::string>{"held on a worker"});
  EXPECT_TRUE(stderr_.writes().empty()) << "written lines are not written again";
}

TEST_F(HeldLines, AFailingStandardErrorOnlyDropsTheLines) {
  stderr_.close_reader();
  {
    const HoldLines held;
    log("dropped");
  }
  log("dropped too");
  testing::PacketStderr working;
  {
    const HoldLines held;
    log("written");
  }
  const auto writes = working.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(messages(writes[0]), std::vector<std::string>{"written"});
}

// The full hook hears of every line that leaves the holder at or past its
// size, and of none before.
TEST_F(HeldLines, TheFullHookHearsOfEachLineAtOrPastItsSize) {
  int full_calls = 0;
  std::vector<std::size_t> lines_when_full;
  {
    HoldLines held({[](void*) {}, &full_calls},
                   {[](void* calls) { ++*static_cast<int*>(calls); }, 150});
    for (int i = 0; i < 4; ++i) {
      log("a line long enough that three of them pass the limit");
      lines_when_full.push_back(static_cast<std::size_t>(full_calls));
    }
  }
  // Each line is about 90 bytes: the second reaches 150.
  EXPECT_EQ(lines_when_full, (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace marblecove::logging
