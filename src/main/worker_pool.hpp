#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace marblecove {

// The worker threads that run the connection tasks, one per logical
// processor, around one shared io_context.
class WorkerPool {
 public:
  // Starts the I/O driver and the threads; on failure (no descriptor for
  // the driver, a thread that cannot be started) the threads already
  // started are stopped and joined, and the error describes why.
  static std::expected<std::unique_ptr<WorkerPool>, std::string> start(std::size_t thread_count);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  asio::io_context& context() { return context_; }

  // Stops every task where it waits and joins the threads, without a time
  // limit. Tasks that were waiting are destroyed with the context, which
  // closes their connections.
  void shut_down();

 private:
  WorkerPool() = default;

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{context_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace marblecove
