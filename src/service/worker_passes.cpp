#include "service/worker_passes.hpp"

#include <asio/post.hpp>
#include <vector>

#include "logging/held_lines.hpp"

namespace marblecove::service {

void (*detail::before_posting_end_of_pass)() = nullptr;

namespace {

// The state of the passes of one thread, on the stack of run_in_passes: the
// thread's line holder for its whole life, and the connections waiting for
// its next write.
//
// A pass ends with a handler posted to the back of the context's queue when
// the pass first holds a line or a waiting connection: it runs after every
// handler that was ready when it was posted (and after the completions of
// one poll of the system's event queue), before anything that became ready
// later, so work that never runs dry cannot hold it back. A pass whose lines
// reach pass_line_limit ends there and then, inside the handler that logged
// the line, so that a flood of pipelined commands neither makes one huge
// write nor keeps every reply of the pass waiting behind it.
struct Passes {
  explicit Passes(asio::io_context& context) : context(context) {}

  asio::io_context& context;
  logging::HoldLines lines{
      {[](void* passes) { static_cast<Passes*>(passes)->end_soon(); }, this},
      {[](void* passes) { static_cast<Passes*>(passes)->end(); }, pass_line_limit}};
  bool end_posted = false;
  bool ending = false;
  std::vector<std::move_only_function<void()>> waiting;
  std::vector<std::move_only_function<void()>> resuming;

  void end_soon() {
    if (end_posted) return;
    try {
      if (detail::before_posting_end_of_pass != nullptr) detail::before_posting_end_of_pass();
      asio::post(context, [this] { end(); });
      end_posted = true;
    } catch (...) {
      // No memory to post the end: the pass ends now, which keeps the lines
      // ahead of every reply still to be sent and lets no reply wait for a
      // line that may never come.
      end();
    }
  }

  // A resumed handler that fails (the hand-over of new connections finds no
  // memory for its post, say) loses its own work only: the exception would
  // otherwise leave the pass half-ended (`ending` set for good) or leave the
  // thread's loop, which ends the process by std::terminate.
  static void resume_one(std::move_only_function<void()>& resume) noexcept {
    try {
      resume();
    } catch (...) {
      // What the handler was to do is dropped; its resources went with the
      // exception.
    }
  }

  void end() {
    // The replies resumed below log nothing before they wait again; should
    // one, its line is written here and its pass goes on.
    if (ending) {
      lines.write_now();
      return;
    }
    ending = true;
    end_posted = false;
    lines.write_now();
    // The handlers resumed here may wait again: the next pass takes them.
    // Once the loop is stopped (Ctrl+C), no reply goes out any more: the
    // clean-up may already be deleting the files they would name.
    resuming.swap(waiting);
    for (auto& resume : resuming) {
      if (context.stopped()) break;
      resume_one(resume);
    }
    resuming.clear();
    ending = false;
    // One resumed here that waits again while no end could be posted.
    if (!waiting.empty() && !end_posted && !context.stopped()) end_soon();
  }
};

// The passes of the calling thread, null on a thread that runs none.
thread_local Passes* thread_passes = nullptr;

}  // namespace

bool detail::runs_passes() noexcept {
  return thread_passes != nullptr;
}

void detail::resume_after_pass(std::move_only_function<void()> resume) {
  thread_passes->waiting.push_back(std::move(resume));
  thread_passes->end_soon();
}

bool must_wait_for_log_write() noexcept {
  return detail::runs_passes() && logging::holds_lines();
}

void run_in_passes(asio::io_context& context) {
  Passes passes(context);
  thread_passes = &passes;
  context.run();
  // Stopped: the waiting connections end here, on their own thread and
  // while their context still exists; the lines still held are written as
  // the holder ends.
  thread_passes = nullptr;
  passes.waiting.clear();
}

}  // namespace marblecove::service
