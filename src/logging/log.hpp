#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace marblecove::logging {

// Severity of a record; a lower number is more severe.
enum class LogLevel : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Every record the daemon emits carries this target.
inline constexpr std::string_view daemon_target = "marblecoved";

namespace detail {

// The highest level any directive of the installed filter lets through;
// 0 (off) until init_console_logging() has run.
inline std::atomic<std::uint8_t> max_level{0};

// Filters, formats and writes one record that passed the level test.
void emit(LogLevel level, std::string_view target, fmt::string_view format,
          fmt::format_args args) noexcept;

}  // namespace detail

// Cheap test that callers may use to skip work whose only use is a record.
inline bool level_enabled(LogLevel level) noexcept {
  return static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// The one way to emit a record. Does nothing, formatting included, when the
// level is above the installed maximum; otherwise returns after the line has
// been written or dropped, or, while the thread has a HoldLines
// (held_lines.hpp), held for it to write. Never fails towards the caller; any
// thread.
template <typename... Args>
void log_message(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
                 Args&&... args) noexcept {
  if (!level_enabled(level)) return;
  detail::emit(level, target, format, fmt::make_format_args(args...));
}

// For the end of the clean-up after Ctrl+C: when log lines did not get out
// because standard error stalled and was given up (stderr_writer.hpp), logs
// how many, at warn level, if standard error takes the line without
// waiting. Call once, on the thread that cleans up.
void report_unwritten_lines() noexcept;

// Reads the logging environment, prints any filter warnings, and installs the
// console logger. Call once, first thing at start-up, before any record.
void init_console_logging();

}  // namespace marblecove::logging
