#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer_owner.hpp"

namespace marblecove {

// The worker threads that run the connection tasks, one per logical
// processor, each with an io_context of its own that only it runs. A
// connection stays on the thread it was handed to for its whole life, so
// its handlers never pass between threads and a thread's event queue takes
// no lock against the others.
class WorkerPool {
 public:
  // Starts the threads and their event queues; on failure (no descriptor
  // for a queue, a thread that cannot be started) the threads already
  // started are stopped and joined, and the error describes why.
  static std::expected<std::unique_ptr<WorkerPool>, std::string> start(std::size_t thread_count);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The context of the worker that takes the next connection: each in turn.
  // For the one thread that hands out connections.
  asio::io_context& next_context();

  // The context of the worker that accepts the connections (the first).
  asio::io_context& accepting_context() { return workers_.front()->context; }

  // Stops every worker's loop where it is, without waiting for it: no
  // handler starts any more, the one that runs finishes. From any thread
  // (the Ctrl+C watch's); shut_down() joins them afterwards.
  void stop_serving();

  // Stops every task where it waits and joins the threads, without a time
  // limit; a handler that is running finishes first. Tasks that were waiting
  // are destroyed with the contexts, which closes their connections. Calling
  // it again does nothing.
  void shut_down();

 private:
  struct Worker {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
    // Opened before the daemon listens, so that checking a client's user
    // never needs a descriptor of its own.
    platform::PeerLookup peer_lookup;
  };

  WorkerPool() = default;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

}  // namespace marblecove
