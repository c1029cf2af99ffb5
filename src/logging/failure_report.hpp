#pragma once

#include <string_view>

namespace marblecove::logging {

// Writes "{report}\n" to standard error at once, under the standard-error
// lock: a line that is not a log line (no time, level, target or colour, and
// no filter decides whether it is shown), for a failure that ends a task
// abnormally while the daemon serves on. It is not held with the calling
// thread's log lines (held_lines.hpp). A failed write drops the line. Any
// thread; never fails towards the caller.
void write_failure_report(std::string_view report) noexcept;

}  // namespace marblecove::logging
