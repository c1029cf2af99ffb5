/*
 * Checks, byte for byte, the line that format_line builds from a level, target, message and time.
 * A table of records goes through a helper that starts each one from an empty buffer. The other
 * tests call format_line themselves because they need control of the buffer or of the sequence of
 * times: a change of second, text already in the buffer, and years that do not fit four digits.
 */
#include "logging/line_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace marblecove::logging {
namespace {

using namespace std::chrono;

// One second before a month ends, so adding 1s carries through every field down to the month:
// 2025-01-31T23:59:59Z becomes 2025-02-01T00:00:00Z.
constexpr sys_seconds last_second_of_january_2025 =
    sys_days{year{2025} / January / 31} + 23h + 59min + 59s;

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void; after a refusal
// the caller still compares whatever the buffer holds.
std::string line(LogLevel level, std::string_view target, std::string_view message,
                 sys_seconds time, bool colour) {
  std::string out;
  EXPECT_TRUE(format_line(out, level, target, message, time, colour));
  return out;
}

struct LineCase {
  std::string_view title;
  LogLevel level;
  std::string_view target;
  std::string_view message;
  sys_seconds time;
  bool colour;
  // The whole line with its final line feed. Levels are padded to five columns, so INFO has two
  // spaces before the target, and an empty target drops the separating space: "INFO ]". Each line
  // feed in the message is followed by four spaces, even when nothing comes after it: "one\n" ends
  // as "one\n    \n".
  std::string_view expected;
};

TEST(FormatLine, ProducesTheExactLine) {
  const sys_seconds t = last_second_of_january_2025;
  // With colour on, the padding lies inside the coloured stretch: the reset comes after "INFO ",
  // not after "INFO". The message gets no colour of its own, and escape bytes in it pass through
  // as they are.
  const LineCase cases[] = {
      {"banner", LogLevel::Info, "marblecoved", "Press Ctrl+C to shut down.", t, false,
       "[2025-01-31T23:59:59Z INFO  marblecoved] Press Ctrl+C to shut down.\n"},
      {"error", LogLevel::Error, "marblecoved", "m", t, false,
       "[2025-01-31T23:59:59Z ERROR marblecoved] m\n"},
      {"warn", LogLevel::Warn, "marblecoved", "m", t, false,
       "[2025-01-31T23:59:59Z WARN  marblecoved] m\n"},
      {"debug", LogLevel::Debug, "marblecoved", "m", t, false,
       "[2025-01-31T23:59:59Z DEBUG marblecoved] m\n"},
      {"trace", LogLevel::Trace, "marblecoved", "m", t, false,
       "[2025-01-31T23:59:59Z TRACE marblecoved] m\n"},
      {"empty target", LogLevel::Info, "", "m", t, false, "[2025-01-31T23:59:59Z INFO ] m\n"},
      {"empty message", LogLevel::Info, "marblecoved", "", t, false,
       "[2025-01-31T23:59:59Z INFO  marblecoved] \n"},
      {"continuation lines", LogLevel::Info, "marblecoved", "one\ntwo\n\nthree", t, false,
       "[2025-01-31T23:59:59Z INFO  marblecoved] one\n    two\n    \n    three\n"},
      {"message ending in a line feed", LogLevel::Info, "marblecoved", "one\n", t, false,
       "[2025-01-31T23:59:59Z INFO  marblecoved] one\n    \n"},
      {"carriage return is not a line break", LogLevel::Info, "marblecoved", "a\r\nb", t, false,
       "[2025-01-31T23:59:59Z INFO  marblecoved] a\r\n    b\n"},
      {"epoch", LogLevel::Info, "marblecoved", "m", sys_seconds{}, false,
       "[1970-01-01T00:00:00Z INFO  marblecoved] m\n"},
      {"leap day, small year", LogLevel::Info, "marblecoved", "m",
       sys_days{year{4} / February / 29} + 1h + 2min + 3s, false,
       "[0004-02-29T01:02:03Z INFO  marblecoved] m\n"},
      {"colour: info", LogLevel::Info, "marblecoved", "Press Ctrl+C to shut down.", t, true,
       "\x1b[90m[\x1b[0m2025-01-31T23:59:59Z \x1b[32mINFO \x1b[0m marblecoved"
       "\x1b[90m]\x1b[0m Press Ctrl+C to shut down.\n"},
      {"colour: error, effect before colour", LogLevel::Error, "marblecoved", "m", t, true,
       "\x1b[90m[\x1b[0m2025-01-31T23:59:59Z \x1b[1m\x1b[31mERROR\x1b[0m marblecoved"
       "\x1b[90m]\x1b[0m m\n"},
      {"colour: warn", LogLevel::Warn, "marblecoved", "m", t, true,
       "\x1b[90m[\x1b[0m2025-01-31T23:59:59Z \x1b[33mWARN \x1b[0m marblecoved"
       "\x1b[90m]\x1b[0m m\n"},
      {"colour: debug", LogLevel::Debug, "marblecoved", "m", t, true,
       "\x1b[90m[\x1b[0m2025-01-31T23:59:59Z \x1b[34mDEBUG\x1b[0m marblecoved"
       "\x1b[90m]\x1b[0m m\n"},
      {"colour: trace, empty target, continuation", LogLevel::Trace, "", "a\nb", t, true,
       "\x1b[90m[\x1b[0m2025-01-31T23:59:59Z \x1b[36mTRACE\x1b[0m\x1b[90m]\x1b[0m a\n    b\n"},
      {"colour: message bytes unchanged", LogLevel::Info, "marblecoved", "\x1b[5mx\x07", t, true,
       "\x1b[90m[\x1b[0m2025-01-31T23:59:59Z \x1b[32mINFO \x1b[0m marblecoved"
       "\x1b[90m]\x1b[0m \x1b[5mx\x07\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(line(c.level, c.target, c.message, c.time, c.colour), c.expected);
  }
}

// Lines of one second share its text; the next second has its own.
TEST(FormatLine, EachSecondHasItsOwnTimestamp) {
  const sys_seconds t = last_second_of_january_2025;
  // Repeats a second, moves on, then goes back to the first, so timestamp text kept from an
  // earlier call must not show up under another second in either direction.
  for (const sys_seconds time : {t, t, t + 1s, t + 1s, t}) {
    std::string out;
    ASSERT_TRUE(format_line(out, LogLevel::Info, "t", "m", time, false));
    EXPECT_EQ(out, time == t ? "[2025-01-31T23:59:59Z INFO  t] m\n"
                             : "[2025-02-01T00:00:00Z INFO  t] m\n");
  }
}

TEST(FormatLine, AppendsToWhatTheBufferHolds) {
  std::string out = "previous\n";
  ASSERT_TRUE(format_line(out, LogLevel::Info, "t", "m", sys_seconds{}, false));
  EXPECT_EQ(out, "previous\n[1970-01-01T00:00:00Z INFO  t] m\n");
}

TEST(FormatLine, RefusesYearsOutsideFourDigits) {
  // Filled beforehand to show that a refusal leaves the buffer untouched, with no half-written
  // line.
  std::string out = "kept";
  const sys_seconds year_10000 = sys_days{year{10000} / January / 1};
  EXPECT_FALSE(format_line(out, LogLevel::Info, "t", "m", year_10000, false));
  EXPECT_EQ(out, "kept");
  // One second earlier is 9999-12-31T23:59:59, the last time that is accepted; its line lands
  // directly after "kept".
  EXPECT_TRUE(format_line(out, LogLevel::Info, "t", "m", year_10000 - 1s, false));
  EXPECT_EQ(out, "kept[9999-12-31T23:59:59Z INFO  t] m\n");
}

}  // namespace
}  // namespace marblecove::logging
