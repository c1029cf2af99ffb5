#pragma once

#include <cstdint>
#include <vector>

namespace marblecove::bench {

// Latency percentiles of one run, in microseconds.
struct LatencySummary {
  double p50 = 0;
  double p99 = 0;
  double p999 = 0;
  double max = 0;
};

// Summarises samples in nanoseconds (reordering them). The p-th percentile is
// the smallest sample that at least p percent of the samples do not exceed.
// All zero for no samples.
LatencySummary summarise_latencies(std::vector<std::uint32_t>& nanoseconds);

}  // namespace marblecove::bench
