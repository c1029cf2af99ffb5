#include "main/worker_pool.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "logging/stderr_writer.hpp"
#include "main/io_driver.hpp"
#include "platform/os_error.hpp"
#include "service/long_command.hpp"
#include "service/peer_check.hpp"
#include "service/worker_passes.hpp"

namespace marblecove {

std::expected<std::unique_ptr<WorkerPool>, std::string> WorkerPool::start(
    std::size_t thread_count) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  pool->serving_ = std::max<std::size_t>(thread_count, 1);
  // The accepting thread comes last, so that accepting_context() is the
  // last context in both layouts.
  const std::size_t total = pool->serving_ == 1 ? 1 : pool->serving_ + 1;
  try {
    pool->workers_.reserve(total);
    pool->threads_.reserve(total);
    pool->finished_.reserve(total);
    for (std::size_t i = 0; i < total; ++i) {
      auto& worker = *pool->workers_.emplace_back(std::make_unique<Worker>());
      if (i + 1 == total) worker.peer_lookup.emplace();
      if (auto driver = start_io_driver(worker.context); !driver) {
        pool->shut_down();
        return std::unexpected(driver.error());
      }
      auto& finished = *pool->finished_.emplace_back(std::make_unique<std::atomic<bool>>(false));
      pool->threads_.emplace_back([&worker, &finished, pool = pool.get()] {
        const service::ThreadLongCommandFlag long_commands(worker.in_long_command);
        if (worker.peer_lookup) {
          const service::ThreadPeerLookup peer_lookup(*worker.peer_lookup);
          service::run_in_passes(worker.context);
        } else {
          service::run_in_passes(worker.context);
        }
        {
          const std::lock_guard lock(pool->finished_lock_);
          finished.store(true);
        }
        pool->finished_changed_.notify_all();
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
  // The accepting context goes first: an accept still pending there holds
  // the socket it was making for another worker's context, which must
  // outlive it.
  while (!workers_.empty()) workers_.pop_back();
}

void WorkerPool::stop_serving() {
  for (auto& worker : workers_) worker->context.stop();
}

void WorkerPool::shut_down() {
  for (auto& worker : workers_) {
    worker->keep_running.reset();
    worker->context.stop();
  }
  if (threads_.empty()) return;
  if (wait_for_workers()) {
    for (std::thread& thread : threads_) thread.join();
  } else {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      if (finished_[i]->load()) {
        threads_[i].join();
      } else {
        threads_[i].detach();
        abandoned_ = true;
      }
    }
  }
  threads_.clear();
}

bool WorkerPool::wait_for_workers() {
  // Looks at standard error's state between waits: giving it up is no
  // event this pool hears of.
  constexpr auto slice = std::chrono::milliseconds(20);
  std::optional<std::chrono::steady_clock::time_point> given_up_at;
  std::unique_lock lock(finished_lock_);
  for (;;) {
    // A flag whose thread could not be started has no thread to wait for.
    const auto started = finished_.begin() + static_cast<std::ptrdiff_t>(threads_.size());
    const bool all = std::all_of(finished_.begin(), started,
                                 [](const auto& finished) { return finished->load(); });
    if (all) return true;
    if (logging::stderr_given_up()) {
      const auto now = std::chrono::steady_clock::now();
      if (!given_up_at) given_up_at = now;
      if (now - *given_up_at >= abandon_grace) return false;
    }
    finished_changed_.wait_for(lock, slice);
  }
}

}  // namespace marblecove
