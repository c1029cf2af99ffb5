// Runs the installed logger end to end inside this process, with standard
// error led into a temporary file. init_console_logging() works once per
// process, so this file holds a single test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "support/captured_stderr.hpp"

namespace marblecove::logging {
namespace {

using testing::CapturedStderr;

// The text with the timestamp of each log line replaced by "T".
std::string without_timestamps(std::string_view text) {
  // A 'd' accepts one digit and every other character must match itself, so 20 characters are
  // compared.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  auto is_timestamp = [&](std::string_view candidate) {
    return std::ranges::equal(
        candidate, shape, [](char c, char s) { return s == 'd' ? c >= '0' && c <= '9' : c == s; });
  };
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The last piece may have no newline; npos + 1 would wrap to 0, take an empty line and leave
    // the loop stuck.
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // Lines without a stamp, such as the set-up warning or an indented continuation, pass through
    // unchanged.
    if (line.size() > shape.size() + 1 && line[0] == '[' &&
        is_timestamp(line.substr(1, shape.size()))) {
      out += "[T";
      line.remove_prefix(shape.size() + 1);
    }
    out += line;
  }
  return out;
}

TEST(ConsoleLogger, WarnsThenFiltersFormatsAndCleansLines) {
  ::setenv("MARBLECOVE_LOG", "marblecoved=loud, info, other=trace/shown", 1);
  ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
  CapturedStderr captured;

  // This line must leave no trace: the output checked below has to begin with the set-up warning.
  log_message(LogLevel::Error, daemon_target, "shown before set-up");
  EXPECT_FALSE(level_enabled(LogLevel::Error));
  init_console_logging();
  init_console_logging();  // a second call changes nothing
  // True although the daemon's own level is info, because one target, "other", is set to trace.
  EXPECT_TRUE(level_enabled(LogLevel::Trace));
  EXPECT_FALSE(level_enabled(static_cast<LogLevel>(6)));

  log_message(LogLevel::Info, daemon_target, "shown {} of {}", 1, 3);
  // This text matches the pattern, so only its level can drop it; the next line passes on level
  // and fails only on the pattern.
  log_message(LogLevel::Debug, daemon_target, "shown but too verbose");
  log_message(LogLevel::Info, daemon_target, "not matching the pattern");
  log_message(LogLevel::Trace, "other::part", "shown for a longer prefix");
  // The colour sequences and the bell must vanish, while the newline becomes an indented
  // continuation line.
  log_message(LogLevel::Error, daemon_target, "shown \x1b[31m{}\x1b[0m\x07\n{}", "red", "next");

  // Whole lines from concurrent threads: none torn, none lost.
  constexpr int thread_count = 4;
  constexpr int lines_per_thread = 200;
  {
    // The jthreads join at the end of this block, so all lines are written before the capture is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < lines_per_thread; ++i) {
          log_message(LogLevel::Info, daemon_target, "shown by {} as {}", t, i);
        }
      });
    }
  }

  const std::string output = without_timestamps(captured.release());
  const std::string_view fixed =
      "warning: invalid logging spec 'loud', ignoring it\n"
      "[T INFO  marblecoved] shown 1 of 3\n"
      "[T TRACE other::part] shown for a longer prefix\n"
      "[T ERROR marblecoved] shown red\n    next\n";
  // Fatal on mismatch, since the substr at fixed.size() below throws if the output is shorter than
  // that.
  ASSERT_TRUE(output.starts_with(fixed)) << output.substr(0, fixed.size() + 200);

  std::set<std::string> expected;
  for (int t = 0; t < thread_count; ++t) {
    for (int i = 0; i < lines_per_thread; ++i) {
      expected.insert(fmt::format("[T INFO  marblecoved] shown by {} as {}", t, i));
    }
  }
  // The 4 * 200 = 800 expected lines are distinct; a multiset also catches a line written twice,
  // and sorting ignores how threads interleave.
  std::multiset<std::string> written;
  std::istringstream rest(output.substr(fixed.size()));
  for (std::string line; std::getline(rest, line);) written.insert(line);
  EXPECT_EQ(written, std::multiset<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace marblecove::logging
