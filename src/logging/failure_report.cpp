#include "logging/failure_report.hpp"

#include <mutex>
#include <string>

#include "logging/stderr_lock.hpp"
#include "platform/console.hpp"

namespace marblecove::logging {

void write_failure_report(std::string_view report) noexcept {
  try {
    std::string line(report);
    line.push_back('\n');
    std::lock_guard lock(stderr_lock());
    platform::write_stderr(line);
  } catch (...) {
    // No memory for the line: it is dropped, like a log line that cannot be
    // written.
  }
}

}  // namespace marblecove::logging
