#include "service/worker_passes.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <utility>
#include <vector>

#include "logging/held_lines.hpp"

namespace marblecove::service {

namespace {

// The connections waiting for the end of the current pass, each as the step
// that resumes it.
using Parked = std::vector<std::move_only_function<void()>>;

// The list of the pass loop that runs on this thread, if any. A plain
// pointer: thread-local objects with destructors are not safe on every
// platform the daemon runs on.
thread_local Parked* parked_here = nullptr;

}  // namespace

void run_in_passes(asio::io_context& context) {
  Parked parked;
  Parked resuming;
  parked_here = &parked;
  for (;;) {
    {
      const logging::HoldLines pass_lines;
      if (context.run_one() == 0) break;  // stopped
      while (context.poll_one() != 0) {
      }
    }  // the pass's log lines are written here, in one write
    // The parked connections go on in the next pass, after the lines.
    resuming.swap(parked);
    for (auto& resume : resuming) asio::post(context, std::move(resume));
    resuming.clear();
  }
  parked_here = nullptr;
  // What is still parked is dropped with the stopped context's other work.
}

bool lines_held_until_end_of_pass() {
  return parked_here != nullptr && logging::lines_are_held();
}

ConnectionTask<void> end_of_pass() {
  const auto token = asio::use_awaitable_t<ConnectionExecutor>{};
  co_await asio::async_initiate<decltype(token), void()>(
      [](auto resume) {
        parked_here->push_back([resume = std::move(resume)]() mutable { std::move(resume)(); });
      },
      token);
}

}  // namespace marblecove::service
