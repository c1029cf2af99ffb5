#pragma once

#include <string>

namespace marblecove {

// A failure that ends the daemon with status 1 and "Error: {description}".
struct DaemonError {
  std::string description;
  // Where the failure was found, when back traces are switched on
  // (MARBLECOVE_BACKTRACE=1); empty otherwise.
  std::string backtrace;
};

// Reads MARBLECOVE_BACKTRACE once and, when it is "1", prepares capturing.
// Call at start-up, before any thread is started.
void read_backtrace_switch();

// A DaemonError with `description`, and the caller's stack when back traces
// are switched on.
DaemonError daemon_error(std::string description);

// The report written to standard error: "Error: {description}" and a line
// feed, then, with a back trace, a blank line, "Stack backtrace:" and the
// trace.
std::string error_report(const DaemonError& error);

}  // namespace marblecove
