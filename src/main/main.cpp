// marblecoved: hands out names for shared files in the temporary directory,
// remembers which key names which file, and deletes them on request and when
// the operator presses Ctrl+C.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "main/run_daemon.hpp"
#include "main/worker_pool.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace {

constexpr int exit_bind_failed = 1;
constexpr int exit_runtime_failed = 101;

}  // namespace

int main() {
  using namespace marblecove;
  platform::prepare_process();

  auto workers = WorkerPool::start(platform::logical_processor_count());
  if (!workers) {
    platform::write_stderr("Failed building the Runtime: " + workers.error() + "\n");
    return exit_runtime_failed;
  }

  asio::io_context main_context(1);
  std::expected<void, std::string> outcome;
  asio::co_spawn(main_context, run_daemon((*workers)->context()),
                 [&outcome](std::exception_ptr failure, std::expected<void, std::string> result) {
                   if (failure) std::rethrow_exception(failure);
                   outcome = std::move(result);
                 });
  try {
    main_context.run();
  } catch (const std::exception& failure) {
    // Only an exhausted machine gets here (the main task reports its own
    // failures as values); end with the bind-failure status and the reason.
    outcome = std::unexpected(std::string(failure.what()));
  }
  (*workers)->shut_down();

  if (!outcome) {
    platform::write_stderr("Error: " + outcome.error() + "\n");
    return exit_bind_failed;
  }
  return EXIT_SUCCESS;
}
