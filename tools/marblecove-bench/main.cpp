// marblecove-bench: a load generator for the marblecoved daemon, and for any
// server that answers one line with a known number of lines (--line). See
// bench_usage_text() for the options and the exit statuses.

#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "common/checked_output.hpp"
#include "common/usage_error.hpp"
#include "marblecove-bench/bench_options.hpp"
#include "marblecove-bench/load_run.hpp"
#include "marblecove-bench/recorded_keys.hpp"
#include "marblecove-bench/report.hpp"
#include "marblecove-bench/workload.hpp"
#include "platform/console.hpp"
#include "protocol/encode_command.hpp"

namespace {

using namespace marblecove::bench;

constexpr int exit_clean = 0;
constexpr int exit_not_clean = 1;
constexpr int exit_unreachable = 3;

// Keys recorded for the get test: enough that lookups spread over the shards.
constexpr std::size_t get_test_keys = 1000;

// Where a --line text takes each request's unique name (see Workload).
constexpr std::string_view sequence_mark = "{seq}";

std::string fixed_line(TestKind test, const BenchOptions& options) {
  using marblecove::protocol::Action;
  std::string line;
  const auto command = [&line](Action action, std::optional<std::string> key) {
    (void)marblecove::protocol::encode_command({action, std::move(key)}, line);
    line.push_back('\n');
  };
  switch (test) {
    case TestKind::Ping:
      command(Action::Ping, std::nullopt);
      break;
    case TestKind::Reserve:
      command(Action::RequestPath, std::nullopt);
      break;
    case TestKind::List:
      command(Action::ListKeys, std::nullopt);
      break;
    // A key that is never recorded: the daemon has nothing to delete on disk.
    case TestKind::Delete:
      command(Action::Delete, "marblecove-bench-unrecorded");
      break;
    case TestKind::Line:
      line = options.line;
      break;
    case TestKind::Get:
    case TestKind::Mixed:
      break;
  }
  return line;
}

// Runs one test and prints its result; false when it was not clean.
bool run_test(const BenchOptions& options, TestKind test, bool& reached,
              marblecove::tools::CheckedOutput& out) {
  Workload workload{
      test, fixed_line(test, options), {}, test == TestKind::Line ? options.reply_lines : 1, {}};
  if (const std::size_t at = workload.fixed_line.find(sequence_mark);
      test == TestKind::Line && at != std::string::npos) {
    workload.sequenced_line.emplace(workload.fixed_line.substr(0, at),
                                    workload.fixed_line.substr(at + sequence_mark.size()));
  }
  std::vector<std::string> keys;
  if (test == TestKind::Get) {
    auto reserved = reserve_keys(options.host, options.port, get_test_keys, options.reply_timeout);
    if (!reserved) {
      std::fprintf(stderr, "marblecove-bench: get: %s\n", reserved.error().c_str());
      // A server that took the connection was reached, whatever it did then.
      reached = reached || !reserved.error().starts_with("cannot connect");
      return false;
    }
    keys = std::move(*reserved);
    for (const std::string& key : keys) {
      (void)marblecove::protocol::encode_command({marblecove::protocol::Action::GetPath, key},
                                                 workload.get_lines.emplace_back());
      workload.get_lines.back().push_back('\n');
    }
  }
  const bool live = marblecove::platform::stderr_is_terminal();
  RunResult result = run_load(options, workload, [live, test](std::uint64_t done, double seconds) {
    if (live) marblecove::platform::write_stderr(format_progress(test, done, seconds));
  });
  if (live) marblecove::platform::write_stderr(clear_progress());
  keys.insert(keys.end(), result.leftover_keys.begin(), result.leftover_keys.end());
  if (options.keep) {
    result.kept_keys = keys.size();
  } else if (!keys.empty()) {
    // Pipelined on one connection, after the measured run; the timeout is
    // for each reply, so it grows with the count.
    const auto timeout = options.reply_timeout * static_cast<long>(1 + keys.size() / 10'000);
    if (auto deleted = delete_keys(options.host, options.port, keys, timeout); deleted) {
      result.deleted_keys = keys.size();
    } else {
      std::fprintf(stderr, "marblecove-bench: %s: cannot delete the %zu keys it reserved: %s\n",
                   std::string(test_name(test)).c_str(), keys.size(), deleted.error().c_str());
    }
  }

  // With --reconnect, a server that answered and then went away was reached.
  reached = reached || result.connect_failures < options.connections || result.completed > 0;
  out.write(format_result(options, test, result));
  out.flush();
  return is_clean(result);
}

}  // namespace

int main(int argc, char** argv) {
  marblecove::platform::use_binary_standard_output();
  using marblecove::tools::finish_output;
  marblecove::tools::CheckedOutput out(stdout);
  try {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = parse_bench_options(arguments);
    if (!options) {
      marblecove::tools::report_usage_error("marblecove-bench", options.error().message);
      return marblecove::tools::exit_usage;
    }
    if (options->help) {
      out.write(bench_usage_text());
      return finish_output(out, "marblecove-bench", exit_clean);
    }
    if (options->version) {
      out.write("marblecove-bench " MARBLECOVE_VERSION "\n");
      return finish_output(out, "marblecove-bench", exit_clean);
    }
    if (options->csv) out.write(csv_header());
    bool clean = true;
    bool reached = false;
    for (const TestKind test : options->tests) {
      clean = run_test(*options, test, reached, out) && clean;
    }
    const int status = !reached ? exit_unreachable : clean ? exit_clean : exit_not_clean;
    return finish_output(out, "marblecove-bench", status);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "marblecove-bench: %s\n", failure.what());
    return exit_not_clean;
  }
}
