/*
 * Builds failure values and their printed report, with one start-up switch deciding for both
 * whether a stack is included.
 */
#include "main/daemon_error.hpp"

#include <string_view>

#include "platform/backtrace.hpp"
#include "platform/environment.hpp"

namespace marblecove {

namespace {

// Written once before any thread starts, read only afterwards.
bool backtraces_on = false;

}  // namespace

void read_backtrace_switch() {
  backtraces_on = platform::environment_variable("MARBLECOVE_BACKTRACE") == "1";
  if (backtraces_on) platform::prepare_backtrace();
}

// The stack is taken during this call, so call it where the failure is found.
DaemonError daemon_error(std::string description) {
  return {std::move(description), backtraces_on ? platform::capture_backtrace() : std::string()};
}

std::string error_report(const DaemonError& error) {
  std::string report = "Error: " + error.description + "\n";
  // Tests the switch and not the trace, so a failed capture is still reported.
  if (backtraces_on) {
    report += "\nStack backtrace:\n";
    report += error.backtrace.empty() ? "  (the system could not capture it)\n" : error.backtrace;
  }
  return report;
}

}  // namespace marblecove
