// How long the registry makes its callers wait while it grows: one thread
// inserts fresh keys, as the one worker of a daemon pinned to one core does
// under a stream of reservations, and the time of every insert is kept.
//
// Times are the process's CPU time (user and system, page faults included),
// so that other work on a shared machine, which preempts the thread, does
// not count: the figures are what the inserts cost, not when they ended.
//
// Besides single inserts it reports the time of the slowest runs of WINDOW
// consecutive inserts (default 800). A client of a busy daemon waits for the
// requests queued ahead of its own: with 50 connections each pipelining 16,
// about 800. A pause of the registry delays all of them, and a stretch in
// which inserts are slower (a table touching fresh memory) delays each by
// the sum; the window's time is that wait, less the daemon's other work.
//
// usage: registry_growth [RECORDS [SHARDS [WINDOW]]]
//   RECORDS  keys inserted (default 2,000,000)
//   SHARDS   shards of the registry (default: the daemon's default)
// Prints the percentiles, the slowest insert, the time spent in inserts of
// 1 ms or more, and the resident memory per record at the end.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu_time.hpp"
#include "service/shelf_registry.hpp"

namespace {

using marblecove::service::make_shelf_key;
using marblecove::service::ShelfKey;
using marblecove::service::ShelfRegistry;
using Clock = std::chrono::steady_clock;
using CpuTime = std::chrono::nanoseconds;
using marblecove::platform::process_cpu_time;

std::size_t argument(int argc, char** argv, int index, std::size_t fallback) {
  if (argc <= index) return fallback;
  const std::string_view text = argv[index];
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : fallback;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

double percentile(std::vector<double>& values, double fraction) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t records = argument(argc, argv, 1, 2'000'000);
  const std::size_t shards = argument(argc, argv, 2, ShelfRegistry::default_shard_count());
  const std::size_t window = std::max<std::size_t>(1, argument(argc, argv, 3, 800));

  std::vector<ShelfKey> keys;
  keys.reserve(records);
  for (std::size_t i = 0; i < records; ++i) keys.push_back(make_shelf_key().value());
  // Filled now, so that the run itself touches no fresh memory but the
  // registry's.
  std::vector<CpuTime> done(records + 1, process_cpu_time());
  const std::string directory = "/tmp";

  const long resident_before = resident_kib();
  auto registry = std::make_unique<ShelfRegistry>(shards);
  const Clock::time_point start = Clock::now();
  done[0] = process_cpu_time();
  for (std::size_t i = 0; i < records; ++i) {
    registry->insert(keys[i], directory);
    done[i + 1] = process_cpu_time();
  }
  const Clock::duration wall = Clock::now() - start;
  const long resident_after = resident_kib();

  const auto micros = [](auto d) {
    return std::chrono::duration<double, std::micro>(d).count();
  };
  std::vector<double> single(records);
  double stalled = 0;
  for (std::size_t i = 0; i < records; ++i) {
    single[i] = micros(done[i + 1] - done[i]);
    if (single[i] >= 1000) stalled += single[i];
  }
  std::vector<double> windows;
  for (std::size_t i = 0; i + window <= records; i += window / 8 + 1) {
    windows.push_back(micros(done[i + window] - done[i]));
  }
  const double total = micros(done[records] - done[0]);
  std::printf("records %zu, shards %zu: %.3f s of CPU (%.3f s wall), %.0f ns per insert\n",
              records, shards, total / 1e6, micros(wall) / 1e6,
              total * 1e3 / static_cast<double>(records));
  std::printf("  insert µs: p99 %.1f, p99.9 %.1f, p99.99 %.1f, max %.0f; in inserts of 1 ms or "
              "more: %.0f ms\n",
              percentile(single, 0.99), percentile(single, 0.999), percentile(single, 0.9999),
              *std::max_element(single.begin(), single.end()), stalled / 1e3);
  std::printf("  %zu inserts, µs: p50 %.0f, p99 %.0f, p99.9 %.0f, max %.0f\n", window,
              percentile(windows, 0.5), percentile(windows, 0.99), percentile(windows, 0.999),
              *std::max_element(windows.begin(), windows.end()));
  std::printf("  resident memory: %.1f bytes per record\n",
              static_cast<double>(resident_after - resident_before) * 1024 /
                  static_cast<double>(records));
  return 0;
}
