/*
 * Builds the text of one log line by appending straight to the caller's string, so a caller can
 * reuse one buffer for many lines. The timestamp is the only part that can be refused, and
 * format_line then cuts the string back to the length it had on entry. The text of the last second
 * formatted is the only state kept between calls; it is per thread, so it needs no lock.
 */
#include "logging/line_format.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace marblecove::logging {

namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bracket_style = "\x1b[90m";

// The display text, filled to five characters, and the SGR sequences that go
// before it: one sequence per parameter, an effect before the colour.
struct LevelLook {
  std::string_view text;
  std::string_view style;
};

constexpr LevelLook level_look(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return {"ERROR", "\x1b[1m\x1b[31m"};
    case LogLevel::Warn:
      return {"WARN ", "\x1b[33m"};
    case LogLevel::Info:
      return {"INFO ", "\x1b[32m"};
    case LogLevel::Debug:
      return {"DEBUG", "\x1b[34m"};
    case LogLevel::Trace:
      return {"TRACE", "\x1b[36m"};
  }
  // Reached only for a value that is none of the enumerators, such as a cast 0.
  return {"?????", ""};
}

// Fills from the right, which gives leading zeros: 7 with width 2 becomes "07". Digits beyond the
// width are lost, and `width` must not exceed the size of `digits`.
void append_digits(std::string& out, unsigned value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// RFC 3339 in UTC without fraction: 2025-01-31T23:59:59Z.
bool append_timestamp(std::string& out, std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // Rounds towards the earlier day, so the time of day is not negative before 1970 either: one
  // second before the epoch gives 1969-12-31 and 23:59:59.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // Tested before anything is appended, since the year has exactly four digits below.
  if (year < -9999 || year > 9999) return false;
  const hh_mm_ss clock{time - day};

  if (year < 0) out.push_back('-');
  append_digits(out, static_cast<unsigned>(year < 0 ? -year : year), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, static_cast<unsigned>(clock.hours().count()), 2);
  out.push_back(':');
  append_digits(out, static_cast<unsigned>(clock.minutes().count()), 2);
  out.push_back(':');
  append_digits(out, static_cast<unsigned>(clock.seconds().count()), 2);
  out.push_back('Z');
  return true;
}

// The text of the second last formatted on this thread: lines come many to
// a second, and each second's text is worked out once. Trivially
// destructible, as thread-local objects must be for the Windows build.
struct TimestampText {
  std::chrono::sys_seconds::rep second = std::numeric_limits<std::chrono::sys_seconds::rep>::min();
  // The longest text, with a minus sign before the year, takes 21 characters.
  std::array<char, 24> text{};
  std::size_t length = 0;
};
thread_local TimestampText last_timestamp;

bool append_timestamp_cached(std::string& out, std::chrono::sys_seconds time) {
  TimestampText& cached = last_timestamp;
  if (time.time_since_epoch().count() != cached.second) {
    const std::size_t start = out.size();
    // A refused time leaves the cached second and its text as they were, still matching each
    // other.
    if (!append_timestamp(out, time)) return false;
    cached.length = out.size() - start;
    std::copy(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), cached.text.begin());
    cached.second = time.time_since_epoch().count();
    return true;
  }
  out.append(cached.text.data(), cached.length);
  return true;
}

void append_styled(std::string& out, std::string_view text, std::string_view style, bool colour) {
  if (!colour) {
    out.append(text);
    return;
  }
  out.append(style);
  out.append(text);
  out.append(reset);
}

// A message "a\nb" comes out as "a\n    b", so a continuation line cannot be taken for the start
// of a record.
void append_indented(std::string& out, std::string_view message) {
  for (;;) {
    const std::size_t line_feed = message.find('\n');
    if (line_feed == std::string_view::npos) break;
    out.append(message.substr(0, line_feed + 1));
    out.append("    ");
    message.remove_prefix(line_feed + 1);
  }
  out.append(message);
}

}  // namespace

bool format_line(std::string& out, LogLevel level, std::string_view target,
                 std::string_view message, std::chrono::sys_seconds time, bool colour) {
  const std::size_t start = out.size();
  append_styled(out, "[", bracket_style, colour);
  if (!append_timestamp_cached(out, time)) {
    // The opening bracket, and its styling if any, is already in `out` here.
    out.resize(start);
    return false;
  }
  out.push_back(' ');
  const LevelLook look = level_look(level);
  append_styled(out, look.text, look.style, colour);
  if (!target.empty()) {
    out.push_back(' ');
    out.append(target);
  }
  append_styled(out, "]", bracket_style, colour);
  out.push_back(' ');
  append_indented(out, message);
  out.push_back('\n');
  return true;
}

}  // namespace marblecove::logging
