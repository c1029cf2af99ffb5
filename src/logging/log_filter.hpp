#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/environment.hpp"
#include "logging/log.hpp"

namespace re2 {
class RE2;
}

namespace marblecove::logging {

// The most verbose level a directive lets through; Off lets nothing through.
// A record passes when its level's number is at most the limit's number.
enum class LevelLimit : std::uint8_t {
  Off = 0,
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5
};

inline bool passes(LogLevel level, LevelLimit limit) noexcept {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(limit);
}

// Selects the records whose target begins with `prefix` (every record when
// there is no prefix; an empty prefix is a prefix too) and lets through
// those whose level passes `limit`.
struct LogDirective {
  std::optional<std::string> prefix;
  LevelLimit limit = LevelLimit::Error;

  friend bool operator==(const LogDirective&, const LogDirective&) = default;
};

// Which records reach the console. Immutable once built, so any number of
// threads may test records against it at once without a lock.
class LogFilter {
 public:
  // Builds the filter from directives with distinct prefixes, in the order
  // they were given: no directive at all becomes the one directive without
  // prefix and with limit Error; otherwise they are stably sorted by prefix
  // length, shortest (and no prefix) first. `message_pattern` may be null.
  LogFilter(std::vector<LogDirective> directives, std::unique_ptr<const re2::RE2> message_pattern);
  LogFilter(LogFilter&&) noexcept;
  LogFilter& operator=(LogFilter&&) noexcept;
  ~LogFilter();

  std::span<const LogDirective> directives() const noexcept { return directives_; }
  bool has_message_pattern() const noexcept { return message_pattern_ != nullptr; }
  // The highest limit among the directives: no record above it can pass.
  LevelLimit max_level() const noexcept { return max_level_; }

  friend bool record_enabled(const LogFilter& filter, LogLevel level,
                             std::string_view target) noexcept;
  friend bool message_matches(const LogFilter& filter, std::string_view message) noexcept;

 private:
  std::vector<LogDirective> directives_;
  std::unique_ptr<const re2::RE2> message_pattern_;
  LevelLimit max_level_ = LevelLimit::Off;
};

// True when the directive with the longest prefix that selects `target` byte
// for byte (or, failing that, the directive without prefix) lets `level`
// through; false when no directive selects the target.
bool record_enabled(const LogFilter& filter, LogLevel level, std::string_view target) noexcept;

// True when the filter has no message pattern or the pattern matches
// somewhere in `message` (an unanchored search).
bool message_matches(const LogFilter& filter, std::string_view message) noexcept;

// A built filter and the warnings noted while parsing, in the order noted:
// directive warnings in item order, the pattern warning last.
struct ParsedLogFilter {
  LogFilter filter;
  std::vector<std::string> warnings;
};

// Parses a filter specification: "directive,directive,.../pattern", where a
// directive is a level word, a target prefix, or "prefix=level". Never fails:
// what cannot be parsed is skipped with a warning and the rest is kept.
// `spec` must be valid UTF-8.
ParsedLogFilter parse_log_filter(std::string_view spec);

// The name of the filter variable.
inline constexpr const char* log_filter_variable = "MARBLECOVE_LOG";

// The filter specification in effect: the filter variable's value when it is
// set and valid UTF-8 (even when empty), otherwise "info".
std::string_view log_filter_spec(const EnvironmentLookup& environment);

// parse_log_filter(log_filter_spec(environment)). Printing the warnings is
// the caller's task (see format_filter_warning).
ParsedLogFilter read_log_filter(const EnvironmentLookup& environment = process_environment);

// Appends the line that reports a filter warning: "warning: {warning},
// ignoring it" and a line feed.
void format_filter_warning(std::string& out, std::string_view warning);

}  // namespace marblecove::logging
