#include <chrono>

#include <fmt/chrono.h>
#include <mutex>
#include <string>

#include "logging/log.hpp"
#include "platform/console.hpp"

namespace marblecove::logging {

namespace {

std::mutex stderr_mutex;

constexpr std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "?????";
}

}  // namespace

void init_console_logging() {
  detail::max_level.store(static_cast<std::uint8_t>(LogLevel::Info), std::memory_order_release);
}

void detail::emit(LogLevel level, std::string_view target, fmt::string_view format,
                  fmt::format_args args) noexcept {
  try {
    thread_local std::string line;
    line.clear();
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fmt::format_to(std::back_inserter(line), "[{:%Y-%m-%dT%H:%M:%SZ} {} {}] ", fmt::gmtime(std::chrono::system_clock::to_time_t(now)),
                   level_text(level), target);
    fmt::vformat_to(std::back_inserter(line), format, args);
    line.push_back('\n');
    std::lock_guard lock(stderr_mutex);
    platform::write_stderr(line);
  } catch (...) {
    // A record that cannot be formatted is dropped.
  }
}

}  // namespace marblecove::logging
