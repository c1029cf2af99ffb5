#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/escape_stripper.hpp"
#include "logging/held_lines.hpp"
#include "logging/line_format.hpp"
#include "logging/log.hpp"
#include "logging/log_filter.hpp"
#include "logging/stderr_writer.hpp"
#include "logging/style.hpp"
#include "platform/console.hpp"
#include "platform/thread_exit.hpp"

namespace marblecove::logging {

namespace {

// The installed logger: the filter and the colour choice, fixed at set-up.
class ConsoleLogger {
 public:
  ConsoleLogger(LogFilter filter, bool colour) : filter_(std::move(filter)), colour_(colour) {}

  // Filters, formats and writes one record. Any thread; takes the
  // standard-error lock only for the write. Throws only what formatting the
  // message throws (a failing formatter, memory exhaustion).
  void write_record(LogLevel level, std::string_view target, fmt::string_view format,
                    fmt::format_args args, bool without_waiting = false) const;

 private:
  LogFilter filter_;
  bool colour_;
};

// Set once by init_console_logging() and never released: threads that are
// still logging while the process ends must not see it destroyed.
std::atomic<const ConsoleLogger*> installed_logger{nullptr};

// The buffers in which a thread builds its lines, reused from line to line so
// that a line costs no allocation in steady state. The message goes into
// fmt's own buffer: formatting into a std::string through an inserter
// resizes it, and so zero-fills it, on every record.
struct LineBuffers {
  fmt::memory_buffer message;
  std::string stripped;
  std::string line;
};

LineBuffers& thread_line_buffers() {
  return platform::thread_owned<LineBuffers>();
}

// A buffer that grew for one huge message gives its memory back rather than
// hold it for the life of the thread.
constexpr std::size_t retained_capacity = std::size_t{64} * 1024;

void release_if_oversized(std::string& buffer) {
  if (buffer.capacity() > retained_capacity) std::string().swap(buffer);
}

void release_if_oversized(fmt::memory_buffer& buffer) {
  if (buffer.capacity() > retained_capacity) buffer = fmt::memory_buffer();
}

void ConsoleLogger::write_record(LogLevel level, std::string_view target, fmt::string_view format,
                                 fmt::format_args args, bool without_waiting) const {
  if (!record_enabled(filter_, level, target)) return;
  LineBuffers& buffers = thread_line_buffers();
  buffers.message.clear();
  fmt::vformat_to(fmt::appender(buffers.message), format, args);
  const std::string_view formatted(buffers.message.data(), buffers.message.size());
  if (!message_matches(filter_, formatted)) return;

  // Without colour nothing in a message may reach the terminal as a control.
  // The message is cleaned before the indent and the line feed are added, so
  // a sequence left open in it cannot swallow either. Targets are constants
  // of the program and are not cleaned.
  std::string_view message = formatted;
  if (!colour_) {
    buffers.stripped.clear();
    strip_escapes(formatted, buffers.stripped);
    message = buffers.stripped;
  }

  buffers.line.clear();
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (!format_line(buffers.line, level, target, message, now, colour_)) {
    // Dropped: the time cannot be written.
  } else if (without_waiting) {
    write_to_stderr_without_waiting(buffers.line);
  } else if (!detail::hold_line(buffers.line, colour_)) {
    // A failed write drops the line: there is nowhere left to report it.
    write_to_stderr(buffers.line, colour_);
  }
  release_if_oversized(buffers.message);
  release_if_oversized(buffers.stripped);
  release_if_oversized(buffers.line);
}

// Writes the warning lines in one write under the standard-error lock.
void write_filter_warnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::string lines;
  for (const std::string& warning : warnings) format_filter_warning(lines, warning);
  write_to_stderr(lines);
}

}  // namespace

void init_console_logging() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    ParsedLogFilter parsed = read_log_filter(process_environment);
    write_filter_warnings(parsed.warnings);
    const StyleMode mode = parse_style_mode(process_environment(log_style_variable));
    const bool colour = colour_enabled(mode, process_environment, platform::stderr_is_terminal());
    const LevelLimit max_level = parsed.filter.max_level();

    // The logger is published before the level that lets records reach it; a
    // record that sees the level first and the logger not yet is dropped.
    installed_logger.store(new ConsoleLogger(std::move(parsed.filter), colour),
                           std::memory_order_release);
    detail::max_level.store(static_cast<std::uint8_t>(max_level), std::memory_order_release);
  });
}

void detail::emit(LogLevel level, std::string_view target, fmt::string_view format,
                  fmt::format_args args) noexcept {
  const ConsoleLogger* logger = installed_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  try {
    logger->write_record(level, target, format, args);
  } catch (...) {
    // A record that cannot be formatted is dropped; the caller never hears of it.
  }
}

void report_unwritten_lines() noexcept {
  const std::uint64_t count = unwritten_line_count();
  const ConsoleLogger* logger = installed_logger.load(std::memory_order_acquire);
  if (count == 0 || logger == nullptr || !level_enabled(LogLevel::Warn)) return;
  const auto seconds = static_cast<long long>(stderr_stall_limit.count());
  try {
    logger->write_record(LogLevel::Warn, daemon_target,
                         "{} log lines were dropped: standard error took nothing for {} s after "
                         "Ctrl+C.",
                         fmt::make_format_args(count, seconds), /*without_waiting=*/true);
  } catch (...) {
    // As any record that cannot be formatted.
  }
}

}  // namespace marblecove::logging
