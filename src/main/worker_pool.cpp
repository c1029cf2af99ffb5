/*
 * Gives each thread an event loop of its own, hands the loops out in rotation and takes them down
 * again. Workers are held by pointer, so the reference a thread captures stays valid when the
 * vector moves its elements. A failed start and the destructor both go through shut_down, which
 * joins the threads before the workers they use are destroyed.
 */
#include "main/worker_pool.hpp"

#include <system_error>

#include "main/io_driver.hpp"
#include "platform/os_error.hpp"
#include "service/peer_check.hpp"
#include "service/worker_passes.hpp"

namespace marblecove {

std::expected<std::unique_ptr<WorkerPool>, std::string> WorkerPool::start(
    std::size_t thread_count) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  try {
    pool->workers_.reserve(thread_count);
    pool->threads_.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i) {
      auto& worker = *pool->workers_.emplace_back(std::make_unique<Worker>());
      if (auto driver = start_io_driver(worker.context); !driver) {
        pool->shut_down();
        return std::unexpected(driver.error());
      }
      pool->threads_.emplace_back([&worker] {
        const service::ThreadPeerLookup peer_lookup(worker.peer_lookup);
        service::run_in_passes(worker.context);
      });
    }
  } catch (const std::system_error& error) {
    pool->shut_down();
    return std::unexpected(platform::describe(error.code()));
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  shut_down();
}

asio::io_context& WorkerPool::next_context() {
  Worker& worker = *workers_[next_];
  // With three workers the index runs 0, 1, 2, 0.
  next_ = (next_ + 1) % workers_.size();
  return worker.context;
}

void WorkerPool::stop_serving() {
  for (auto& worker : workers_) worker->context.stop();
}

void WorkerPool::shut_down() {
  // Every loop is told to stop before the first join, so the threads wind down together.
  for (auto& worker : workers_) {
    worker->keep_running.reset();
    worker->context.stop();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace marblecove
