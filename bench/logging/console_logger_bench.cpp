// The cost of a record the logger writes and of one it drops. Standard error
// is led to /dev/null for the whole run, so a written line costs the
// formatting, the lock and one write system call, but no terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "logging/escape_stripper.hpp"
#include "logging/line_format.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"

namespace marblecove::logging {
namespace {

void written_line(benchmark::State& state) {
  int peer_port = 50312;
  for (auto _ : state) {
    log_message(LogLevel::Info, daemon_target, "Accepted connection from: 127.0.0.1:{}", peer_port);
  }
}
BENCHMARK(written_line)->Threads(1)->Threads(4);

void dropped_line(benchmark::State& state) {
  int peer_port = 50312;
  for (auto _ : state) {
    log_message(LogLevel::Debug, daemon_target, "Accepted connection from: 127.0.0.1:{}",
                peer_port);
  }
}
BENCHMARK(dropped_line)->Threads(1)->Threads(4);

// The floor under written_line: the write system call alone.
void write_only(benchmark::State& state) {
  const std::string line =
      "[2025-01-31T23:59:59Z INFO  marblecoved] Accepted connection from: 127.0.0.1:50312\n";
  for (auto _ : state) benchmark::DoNotOptimize(platform::write_stderr(line));
}
BENCHMARK(write_only);

void format_line_only(benchmark::State& state) {
  std::string line;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (auto _ : state) {
    line.clear();
    format_line(line, LogLevel::Info, daemon_target, "Accepted connection from: 127.0.0.1:50312",
                now, state.range(0) != 0);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(format_line_only)->ArgName("colour")->Arg(0)->Arg(1);

void strip_escapes_only(benchmark::State& state) {
  const std::string message =
      "Reserved path \"/tmp/marblecove_3f2b6c1e-8d4a-4f7e-9b1a-2c5d6e7f8a9b\" for key "
      "3f2b6c1e-8d4a-4f7e-9b1a-2c5d6e7f8a9b";
  std::string out;
  for (auto _ : state) {
    out.clear();
    strip_escapes(message, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(strip_escapes_only);

}  // namespace
}  // namespace marblecove::logging

int main(int argc, char** argv) {
  // Benchmark reports go to standard output; standard error is the logger's.
  const int null_device = ::open("/dev/null", O_WRONLY);
  if (null_device < 0 || ::dup2(null_device, STDERR_FILENO) < 0) return 1;
  ::close(null_device);
  ::setenv("MARBLECOVE_LOG", "info", 1);
  ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
  marblecove::logging::init_console_logging();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
