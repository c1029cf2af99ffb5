#pragma once

#include <mutex>

namespace marblecove::logging {

// The process-wide standard-error lock. Whoever writes to standard error
// (log lines, filter warnings, a start-up error report) holds it for the
// whole of one write so that lines from different threads never interleave.
// Never hold it while waiting for anything but the write itself.
std::mutex& stderr_lock() noexcept;

}  // namespace marblecove::logging
