#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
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
//
// With more than one worker, connections are accepted on a thread of their
// own, run like a worker (its own context, in passes) but given no
// connection: a long handler on a worker (a walk of a million keys) then
// holds up that worker's connections only, never the intake of new ones,
// and new connections go to the other workers while it runs (see
// next_context). A single worker accepts on its own thread, which costs the
// connection no wake of another thread.
class WorkerPool {
 public:
  // Starts the threads and their event queues; on failure (no descriptor
  // for a queue, a thread that cannot be started) the threads already
  // started are stopped and joined, and the error describes why.
  static std::expected<std::unique_ptr<WorkerPool>, std::string> start(std::size_t thread_count);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The context of the worker whose turn it is to take a connection: each
  // serving worker in turn. The turn passes only with take_turn(), once a
  // connection was accepted for it, so that an accept that finds nothing
  // waiting costs no worker its turn. For the one thread that hands out
  // connections.
  //
  // A worker in a long command (service/long_command.hpp: a ListKeys over a
  // million keys) is passed over while another is free: a connection handed
  // to it would wait for the whole command before its first line is read,
  // since a connection never leaves its worker. The turn then goes on from
  // the worker that took the connection, so the free ones still take turns
  // evenly. When every worker is in one, the turn's own worker takes it.
  // The accept loop asks when it takes the connection where it can (see
  // platform::listener_readiness_wait_works), so that a worker that started
  // a long command while the loop waited is passed over too.
  asio::io_context& next_context() {
    chosen_ = next_;
    std::size_t candidate = next_;
    for (std::size_t looked = 0; looked < serving_; ++looked) {
      if (!workers_[candidate]->in_long_command.load(std::memory_order_relaxed)) {
        chosen_ = candidate;
        break;
      }
      if (++candidate == serving_) candidate = 0;
    }
    return workers_[chosen_]->context;
  }
  void take_turn() { next_ = chosen_ + 1 == serving_ ? 0 : chosen_ + 1; }

  // The context that accepts the connections: the accepting thread's, or
  // the one worker's. Its thread checks each client's user, with a lookup
  // of its own.
  asio::io_context& accepting_context() { return workers_.back()->context; }

  // Stops every worker's loop where it is, without waiting for it: no
  // handler starts any more, the one that runs finishes. From any thread
  // (the Ctrl+C watch's); shut_down() joins them afterwards.
  void stop_serving();

  // Stops every task where it waits and joins the threads; a handler that
  // is running finishes first. Tasks that were waiting are destroyed with
  // the contexts, which closes their connections. Calling it again does
  // nothing.
  //
  // The one wait without a bound of its own is a worker held up in a log
  // write: standard error's bound after Ctrl+C (logging/stderr_writer.hpp)
  // releases it. A write that even that cannot cut short (standard error on
  // a hard-mounted network file, a stalled file-system server: a sleep that
  // no signal ends) would hold the clean-up for ever, so once standard
  // error is given up a worker that has not finished within
  // abandon_grace is left where it is, detached, and abandoned() is true.
  void shut_down();

  // Whether shut_down() left a worker behind. Its thread may still use its
  // context, this pool's memory and the registry, so the process must end
  // without destroying them: by platform::exit_immediately once the
  // clean-up is over.
  bool abandoned() const { return abandoned_; }

  // How long shut_down() waits, once standard error is given up, for a
  // worker that the cut-short write lets go to finish its handler.
  static constexpr std::chrono::milliseconds abandon_grace{250};

 private:
  struct Worker {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
    // On the thread that accepts only: opened before the daemon listens, so
    // that checking a client's user never needs a descriptor of its own.
    std::optional<platform::PeerLookup> peer_lookup;
    // Raised by the worker's own thread while it is in a long command, read
    // by the accepting thread; on a cache line of its own, which the worker
    // writes only around such a command.
    alignas(64) std::atomic<bool> in_long_command{false};
  };

  WorkerPool() = default;

  // Waits until every worker has finished, or standard error is given up
  // and abandon_grace has passed; true when all finished.
  bool wait_for_workers();

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  // The workers that serve connections: all of workers_ but the accepting
  // thread, when it has one of its own.
  std::size_t serving_ = 0;
  std::size_t next_ = 0;
  // The worker that next_context() last chose.
  std::size_t chosen_ = 0;
  bool abandoned_ = false;

  // Each worker thread sets its flag as its last act; shut_down() waits on
  // them before it joins, so that it can tell a worker that will never
  // return.
  std::mutex finished_lock_;
  std::condition_variable finished_changed_;
  std::vector<std::unique_ptr<std::atomic<bool>>> finished_;
};

}  // namespace marblecove
