#include "marblecove-bench/report.hpp"

#include <fmt/format.h>

#include "marblecove-bench/latency_summary.hpp"

namespace marblecove::bench {

// The 17 names stand in the order of the arguments in the CSV branch of format_result; a column
// added or moved in one has to change in the other.
std::string_view csv_header() {
  return "test,connections,pipeline,requests,seconds,requests_per_second,p50_us,p99_us,"
         "p99_9_us,max_us,errors,dropped_connections,failed_connects,missing_replies,"
         "client_cpu_s,client_cpu_us_per_request,client_cpu_share\n";
}

bool is_clean(const RunResult& result) {
  return result.errors + result.dropped + result.connect_failures + result.missing == 0;
}

std::string format_result(const BenchOptions& options, TestKind test, RunResult& result) {
  const LatencySummary latency = summarise_latencies(result.latencies_ns);
  const double seconds = result.elapsed.count();
  const double rate = seconds > 0 ? static_cast<double>(result.completed) / seconds : 0;
  const double cpu_seconds = result.cpu.count();
  const double cpu_us_per_request =
      result.completed > 0 ? cpu_seconds * 1e6 / static_cast<double>(result.completed) : 0;
  const double cpu_share = seconds > 0 ? cpu_seconds / seconds : 0;
  if (options.csv) {
    return fmt::format(
        "{},{},{},{},{:.3f},{:.1f},{:.1f},{:.1f},{:.1f},{:.1f},{},{},{},{},{:.3f},{:.2f},{:.3f}\n",
        test_name(test), options.connections, options.pipeline, result.completed, seconds, rate,
        latency.p50, latency.p99, latency.p999, latency.max, result.errors, result.dropped,
        result.connect_failures, result.missing, cpu_seconds, cpu_us_per_request, cpu_share);
  }
  std::string line = fmt::format("{}: ", test_name(test));
  if (!is_clean(result)) {
    line += fmt::format(
        "NOT CLEAN ({} errors, {} dropped connections, {} failed connects, {} missing replies), ",
        result.errors, result.dropped, result.connect_failures, result.missing);
  }
  line += fmt::format(
      "{:.1f} requests/s, latency p50 {:.1f} us, p99 {:.1f} us, p99.9 {:.1f} us, max {:.1f} us "
      "({} requests in {:.2f} s, {} connections{}, pipeline {}); "
      "load generator CPU {:.2f} s, {:.2f} us/request, {:.0f}% of one core\n",
      rate, latency.p50, latency.p99, latency.p999, latency.max, result.completed, seconds,
      options.connections, options.reconnect ? ", a new one per request" : "", options.pipeline,
      cpu_seconds, cpu_us_per_request, cpu_share * 100);
  if (result.deleted_keys > 0 || result.kept_keys > 0) {
    line.pop_back();
    line += result.kept_keys > 0
                ? fmt::format("; kept {} reserved keys (--keep)\n", result.kept_keys)
                : fmt::format("; deleted {} reserved keys\n", result.deleted_keys);
  }
  return line;
}

std::string format_progress(TestKind test, std::uint64_t completed, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(completed) / seconds : 0;
  // The escape sequence erases what a longer earlier text left to the right.
  return fmt::format("\r{}: {} requests, {:.1f} requests/s\x1b[K", test_name(test), completed,
                     rate);
}

std::string_view clear_progress() {
  return "\r\x1b[K";
}

}  // namespace marblecove::bench
