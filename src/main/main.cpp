// marblecoved: hands out names for shared files in the temporary directory,
// remembers which key names which file, and deletes them on request and when
// the operator presses Ctrl+C.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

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

}  // namespace

int main() {
  using namespace marblecove;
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

  if (!outcome) {
    platform::write_stderr(error_report(outcome.error()));
    return exit_bind_failed;
  }
  return EXIT_SUCCESS;
}
