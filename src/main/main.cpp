// marblecoved: hands out names for shared files in the temporary directory,
// remembers which key names which file, and deletes them on request and when
// the operator presses Ctrl+C.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/checked_output.hpp"
#include "common/usage_error.hpp"
#include "main/daemon_arguments.hpp"
#include "main/daemon_error.hpp"
#include "main/io_driver.hpp"
#include "main/run_daemon.hpp"
#include "main/worker_pool.hpp"
#include "platform/console.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace {

constexpr int exit_bind_failed = 1;
constexpr int exit_runtime_failed = 101;

// The description of a failure that escaped the main task: only an exhausted
// machine gets there, the main task reports its own failures as values.
std::string describe_escaped(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    return marblecove::platform::describe(system->code());
  }
  return failure.what();
}

// Answers --help or --version on standard output. The process has bound
// nothing and logged nothing, and ends here.
int answer(marblecove::DaemonRequest request) {
  marblecove::platform::use_binary_standard_output();  // "\n" as the other tools write it
  marblecove::tools::CheckedOutput out(stdout);
  if (request == marblecove::DaemonRequest::Help) {
    out.write(marblecove::daemon_usage_text());
  } else {
    out.write("marblecoved " MARBLECOVE_VERSION "\n");
  }
  return marblecove::tools::finish_output(out, "marblecoved", EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marblecove;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto request = parse_daemon_arguments(arguments);
  if (!request) {
    tools::report_usage_error("marblecoved", request.error());
    return tools::exit_usage;
  }
  if (*request != DaemonRequest::Serve) return answer(*request);

  platform::prepare_process();
  read_backtrace_switch();

  asio::io_context main_context(1);
  auto driver = start_io_driver(main_context);
  auto workers = driver ? WorkerPool::start(platform::logical_processor_count())
                        : std::unexpected(driver.error());
  if (!workers) {
    platform::write_stderr("Failed building the Runtime: " + workers.error() + "\n");
    return exit_runtime_failed;
  }

  std::expected<void, DaemonError> outcome;
  asio::co_spawn(main_context, run_daemon(**workers),
                 [&outcome](std::exception_ptr failure, std::expected<void, DaemonError> result) {
                   if (failure) std::rethrow_exception(failure);
                   outcome = std::move(result);
                 });
  try {
    main_context.run();
  } catch (const std::exception& failure) {
    outcome = std::unexpected(daemon_error(describe_escaped(failure)));
  }
  (*workers)->shut_down();
  // A worker left in a write that nothing could cut short still uses the
  // pool and its context: the process ends without destroying them (or
  // anything else a return from main would destroy).
  const bool abandoned = (*workers)->abandoned();

  if (!outcome) {
    platform::write_stderr(error_report(outcome.error()));
    if (abandoned) platform::exit_immediately(exit_bind_failed);
    return exit_bind_failed;
  }
  if (abandoned) platform::exit_immediately(EXIT_SUCCESS);
  return EXIT_SUCCESS;
}
