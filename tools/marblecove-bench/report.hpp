#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marblecove-bench/bench_options.hpp"
#include "marblecove-bench/load_run.hpp"

namespace marblecove::bench {

// The header row of --csv output, with its line feed.
std::string_view csv_header();

// True when the run had no errors, dropped connections, failed connects or
// missing replies.
bool is_clean(const RunResult& result);

// One test's result as one line (human form, or a CSV row), with its line
// feed. A run with errors, dropped connections or failed connects says so
// before its rate, so that the rate is never read as a clean figure. Both
// forms end with the load generator's own CPU time over the run: seconds,
// microseconds per completed request and its share of one core (above 1 with
// several --threads); a share near 1 says the load generator, not the server,
// may have set the pace.
std::string format_result(const BenchOptions& options, TestKind test, RunResult& result);

// The live progress line for a terminal: carriage return, text, clear to end
// of line; no line feed.
std::string format_progress(TestKind test, std::uint64_t completed, double seconds);

// Clears what format_progress left on the line.
std::string_view clear_progress();

}  // namespace marblecove::bench
