// Running a context in passes: what waits for a pass's log write is resumed
// once the pass ends, also while other work never runs dry, and is never
// lost or run late on a thread that does not run passes.
#include "service/worker_passes.hpp"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>


namespace marblecove::service {
namespace {

// Posts itself again every time it runs: work that never runs dry.
struct EndlessWork {
  asio::io_context& context;
  long& runs;
  void operator()() const {
    ++runs;
    asio::post(context, *this);
  }
};

TEST(WorkerPasses, AWaitingHandlerIsResumedWhileOtherWorkNeverRunsDry) {
  asio::io_context context(1);
  long endless_runs = 0;
  asio::post(context, EndlessWork{context, endless_runs});
  bool resumed = false;
  asio::post(context, [&] {
    async_wait_for_log_write([&] {
      resumed = true;
      context.stop();
    });
  });
  run_in_passes(context);
  EXPECT_TRUE(resumed);
  EXPECT_GT(endless_runs, 0);
}

TEST(WorkerPasses, AWaitingHandlerIsResumedAfterTheHandlersOfItsPass) {
  asio::io_context context(1);
  std::vector<int> order;
  asio::post(context, [&] {
    async_wait_for_log_write([&] {
      order.push_back(3);
      context.stop();
    });
    order.push_back(1);
  });
  asio::post(context, [&] { order.push_back(2); });
  run_in_passes(context);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WorkerPasses, StoppingEndsTheWaitingHandlersOnTheirThread) {
  asio::io_context context(1);
  // The handler's state is released when the waiting handler is destroyed
  // unrun, as a waiting connection's frame is.
  auto state = std::make_shared<int>(0);
  std::weak_ptr<int> watched = state;
  asio::post(context, [&context, state = std::move(state)]() mutable {
    async_wait_for_log_write([state = std::move(state)] { ++*state; });
    context.stop();
  });
  run_in_passes(context);
  EXPECT_TRUE(watched.expired());
}

TEST(WorkerPasses, WithoutPassesTheWaitCompletesThroughTheContext) {
  asio::io_context context(1);
  EXPECT_FALSE(must_wait_for_log_write());
  bool resumed = false;
  asio::post(context, [&] {
    async_wait_for_log_write(asio::bind_executor(context, [&] { resumed = true; }));
  });
  context.run();
  EXPECT_TRUE(resumed);
}

// A pass that cannot post its end (no memory) ends at once: the handler
// that waits is resumed, not left until some other line comes, which on an
// idle connection is never.
TEST(WorkerPasses, AWaitingHandlerIsResumedWhenThePassCannotPostItsEnd) {
  detail::before_posting_end_of_pass = [] { throw std::bad_alloc(); };
  asio::io_context context(1);
  bool resumed = false;
  asio::post(context, [&] { async_wait_for_log_write([&] { resumed = true; }); });
  run_in_passes(context);
  detail::before_posting_end_of_pass = nullptr;
  EXPECT_TRUE(resumed);
}

// A handler resumed at the end of a pass that runs out of memory (the
// hand-over of new connections posting to another worker, say): the
// exception must neither leave the loop, which ends a worker thread's
// process by std::terminate, nor leave the pass half-ended. The handler that
// waited beside it is resumed in the same pass, and the next pass ends too.
TEST(WorkerPasses, AResumedHandlerThatRunsOutOfMemoryLeavesTheLoopRunning) {
  asio::io_context context(1);
  std::vector<std::string> order;
  asio::post(context, [&] {
    async_wait_for_log_write([&] {
      order.push_back("failing");
      throw std::bad_alloc();
    });
    async_wait_for_log_write([&] { order.push_back("beside it"); });
  });
  asio::post(context, [&] {
    asio::post(context, [&] {
      async_wait_for_log_write([&] {
        order.push_back("next pass");
        context.stop();
      });
    });
  });
  EXPECT_NO_THROW(run_in_passes(context));
  EXPECT_EQ(order, (std::vector<std::string>{"failing", "beside it", "next pass"}));
}

}  // namespace
}  // namespace marblecove::service
