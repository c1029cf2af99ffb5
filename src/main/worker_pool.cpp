#include "main/worker_pool.hpp"

#include <system_error>

#include "main/io_driver.hpp"
#include "platform/os_error.hpp"

namespace marblecove {

std::expected<std::unique_ptr<WorkerPool>, std::string> WorkerPool::start(
    std::size_t thread_count) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  if (auto driver = start_io_driver(pool->context_); !driver) {
    return std::unexpected(driver.error());
  }
  try {
    pool->threads_.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i) {
      pool->threads_.emplace_back([context = &pool->context_] { context->run(); });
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

void WorkerPool::shut_down() {
  keep_running_.reset();
  context_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace marblecove
