// Runs the installed logger end to end inside this process, with standard
// error led into a temporary file. init_console_logging() works once per
// process, so this file holds a single test.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "logging/log.hpp"

namespace marblecove::logging {
namespace {

// Leads standard error into an unlinked temporary file until released.
class CapturedStderr {
 public:
  CapturedStderr() {
    char name[] = "/tmp/marblecove_log_test_XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  ~CapturedStderr() {
    ::close(file_);
    ::close(saved_);
  }

  // Restores standard error and returns what was written to it.
  std::string release() {
    ::dup2(saved_, STDERR_FILENO);
    std::string text;
    char buffer[4096];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

std::string without_timestamps(const std::string& text) {
  static const std::regex timestamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )",
                                    std::regex::multiline);
  return std::regex_replace(text, timestamp, "[T ");
}

TEST(ConsoleLogger, WarnsThenFiltersFormatsAndCleansLines) {
  ::setenv("MARBLECOVE_LOG", "marblecoved=loud, info, other=trace/shown", 1);
  ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
  CapturedStderr captured;

  log_message(LogLevel::Error, daemon_target, "shown before set-up");
  EXPECT_FALSE(level_enabled(LogLevel::Error));
  init_console_logging();
  init_console_logging();  // a second call changes nothing
  EXPECT_TRUE(level_enabled(LogLevel::Trace));
  EXPECT_FALSE(level_enabled(static_cast<LogLevel>(6)));

  log_message(LogLevel::Info, daemon_target, "shown {} of {}", 1, 3);
  log_message(LogLevel::Debug, daemon_target, "shown but too verbose");
  log_message(LogLevel::Info, daemon_target, "not matching the pattern");
  log_message(LogLevel::Trace, "other::part", "shown for a longer prefix");
  log_message(LogLevel::Error, daemon_target, "shown \x1b[31m{}\x1b[0m\x07\n{}", "red", "next");

  EXPECT_EQ(without_timestamps(captured.release()),
            "warning: invalid logging spec 'loud', ignoring it\n"
            "[T INFO  marblecoved] shown 1 of 3\n"
            "[T TRACE other::part] shown for a longer prefix\n"
            "[T ERROR marblecoved] shown red\n    next\n");
}

}  // namespace
}  // namespace marblecove::logging
