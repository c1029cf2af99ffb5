/*
 * Finds each percentile by partial selection rather than a full sort, reordering the caller's
 * vector in place.
 */
#include "marblecove-bench/latency_summary.hpp"

#include <algorithm>
#include <cmath>

namespace marblecove::bench {

namespace {

double percentile(std::vector<std::uint32_t>& samples, double fraction) {
  // Ranks count from 1: for 150 samples, 0.99 gives 148.5, rounded up to rank 149, index 148.
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  const std::size_t index = rank == 0 ? 0 : rank - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return samples[index] / 1000.0;
}

}  // namespace

LatencySummary summarise_latencies(std::vector<std::uint32_t>& nanoseconds) {
  // percentile needs at least one sample to index.
  if (nanoseconds.empty()) return {};
  LatencySummary summary;
  summary.p50 = percentile(nanoseconds, 0.50);
  summary.p99 = percentile(nanoseconds, 0.99);
  summary.p999 = percentile(nanoseconds, 0.999);
  summary.max = *std::max_element(nanoseconds.begin(), nanoseconds.end()) / 1000.0;
  return summary;
}

}  // namespace marblecove::bench
