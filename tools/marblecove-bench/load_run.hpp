#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marblecove-bench/bench_options.hpp"
#include "marblecove-bench/workload.hpp"

namespace marblecove::bench {

// What one test run measured.
struct RunResult {
  std::uint64_t completed = 0;  // replies received and judged, errors included
  std::uint64_t errors = 0;     // replies judged wrong
  std::uint64_t dropped = 0;    // connections that failed or closed before their last reply
  std::uint64_t missing = 0;    // replies given up after the reply timeout (or the end of -d)
  std::uint64_t connect_failures = 0;
  std::chrono::duration<double> elapsed{};
  std::chrono::duration<double> cpu{};  // this process's user + system time over the run
  std::vector<std::uint32_t> latencies_ns;  // one per completed request
  std::vector<std::string> leftover_keys;   // reserved by the run and not deleted by it
  // After the run, outside its time: the keys it reserved (the get test's
  // too) that were deleted again, or kept with --keep.
  std::uint64_t deleted_keys = 0;
  std::uint64_t kept_keys = 0;
};

// Progress as the run goes: completed replies so far and seconds since the start.
using ProgressReporter = std::function<void(std::uint64_t completed, double seconds)>;

// Opens options.connections connections spread over options.threads event
// loops (one thread each), then sends `workload` until options.requests
// replies are due or options.duration has passed, each connection keeping up
// to options.pipeline requests in flight. A request's latency runs from the
// moment its batch is handed to the socket to the arrival of its reply's last
// line. A connection whose replies are not all in options.reply_timeout after
// its batch went out (with -d: a second after the end at the latest) is
// closed, and those replies count as missing. With options.reconnect, the
// options.connections slots each send one request per connection, connecting
// within the run (a failed connect ends its slot), and a latency includes the
// connect. Measures this process's CPU time from the start of the run to its
// end. Calls `progress` about four times a second from the calling thread.
RunResult run_load(const BenchOptions& options, const Workload& workload,
                   const ProgressReporter& progress);

}  // namespace marblecove::bench
