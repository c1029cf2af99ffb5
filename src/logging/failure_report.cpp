#include "logging/failure_report.hpp"

#include <string>

#include "logging/stderr_writer.hpp"

namespace marblecove::logging {

void write_failure_report(std::string_view report) noexcept {
  try {
    std::string line(report);
    line.push_back('\n');
    write_to_stderr(line);
  } catch (...) {
    // No memory for the line: it is dropped, like a log line that cannot be
    // written.
  }
}

}  // namespace marblecove::logging
