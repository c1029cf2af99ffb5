#include "service/worker_passes.hpp"

#include <asio/post.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/held_lines.hpp"
#include "logging/queued_writes.hpp"

namespace marblecove::service {

void (*detail::before_posting_end_of_pass)() = nullptr;

namespace {

struct Passes;

// The passes of the calling thread, null on a thread that runs none.
thread_local Passes* thread_passes = nullptr;

// Hears, on whichever thread wrote them, that a pass's lines are out, and
// wakes the pass's own thread to send the replies that waited for them.
// Shared with the writes in the queue, so that it outlives a thread that
// stops while one of its writes is still to be written.
class PassesWritten final : public logging::QueuedWriteOwner,
                            public std::enable_shared_from_this<PassesWritten> {
 public:
  explicit PassesWritten(asio::io_context& context)
      : context_(&context), owner_(std::this_thread::get_id()) {}

  void written(std::uint64_t ticket, std::string spent) noexcept override {
    // Tickets are written in the order they were handed over.
    written_.store(ticket, std::memory_order_release);
    const std::lock_guard lock(mutex_);
    if (spent.capacity() > spare_.capacity() && spent.capacity() <= retained_capacity) {
      spare_ = std::move(spent);
    }
    // The pass's own thread looks for what is out once it has handed its
    // lines over; the others are woken, once however many writes they see
    // out meanwhile.
    if (context_ == nullptr || wake_posted_ || std::this_thread::get_id() == owner_) return;
    try {
      asio::post(*context_, [self = shared_from_this()] { self->woken(); });
      wake_posted_ = true;
    } catch (...) {
      // No memory for the wake: the replies go out when the thread's next
      // pass ends.
    }
  }

  bool ask_to_take_over() noexcept override {
    const std::lock_guard lock(mutex_);
    if (context_ == nullptr) return false;
    try {
      asio::post(*context_, [self = shared_from_this()] { self->take_over(); });
      return true;
    } catch (...) {
      return false;
    }
  }

  std::uint64_t written_ticket() const noexcept {
    return written_.load(std::memory_order_acquire);
  }

  // An empty buffer for the next pass's lines: the largest one spent.
  std::string take_spare() {
    const std::lock_guard lock(mutex_);
    return std::exchange(spare_, {});
  }

  // The thread's loop has stopped: nothing is posted to its context any
  // more, and the writing passed to it is done now.
  void detach() noexcept {
    {
      const std::lock_guard lock(mutex_);
      context_ = nullptr;
    }
    logging::take_over_writing(this);
  }

 private:
  void woken();
  void take_over();

  static constexpr std::size_t retained_capacity = std::size_t{1} << 20;

  std::atomic<std::uint64_t> written_{0};
  std::mutex mutex_;
  asio::io_context* context_;  // under mutex_
  bool wake_posted_ = false;   // under mutex_
  std::string spare_;          // under mutex_
  const std::thread::id owner_;
};

// The state of the passes of one thread, on the stack of run_in_passes: the
// thread's line holder for its whole life, and the connections waiting for
// its writes.
//
// A pass ends with a handler posted to the back of the context's queue when
// the pass first holds a line or a waiting connection: it runs after every
// handler that was ready when it was posted (and after the completions of
// one poll of the system's event queue), before anything that became ready
// later, so work that never runs dry cannot hold it back. A pass whose lines
// reach pass_line_limit ends there and then, inside the handler that logged
// the line, so that a flood of pipelined commands neither makes one huge
// write nor keeps every reply of the pass waiting behind it.
//
// At its end a pass hands its lines over to be written in turn with the
// other threads' (logging/queued_writes.hpp) and the thread goes on with
// its next; the connections that waited for them are resumed once they are
// out, in the order their passes ended.
struct Passes {
  explicit Passes(asio::io_context& context)
      : context(context), written(std::make_shared<PassesWritten>(context)) {}

  asio::io_context& context;
  logging::HoldLines lines{
      {[](void* passes) { static_cast<Passes*>(passes)->end_soon(); }, this},
      {[](void* passes) { static_cast<Passes*>(passes)->end(); }, pass_line_limit}};
  std::shared_ptr<PassesWritten> written;
  bool end_posted = false;
  bool resuming = false;
  // The connections of the pass under way.
  std::vector<std::move_only_function<void()>> waiting;
  // Those of the passes that ended, each behind the ticket of the last
  // write handed over when it ended; tickets in the order handed over.
  struct Ended {
    std::uint64_t ticket;
    std::vector<std::move_only_function<void()>> waiting;
  };
  std::deque<Ended> ended;
  std::uint64_t last_ticket = 0;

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

  // Whether lines of this thread are held, or handed over and not yet out.
  bool lines_unwritten() const noexcept {
    return logging::holds_lines() || written->written_ticket() < last_ticket;
  }

  // Hands the lines held, if any, over to be written.
  void hand_over_lines() {
    // A pass that only resumes waiters holds none: the spare buffer stays.
    if (!logging::holds_lines()) return;
    std::string bytes = written->take_spare();
    bool coloured = false;
    if (lines.take(bytes, coloured)) {
      logging::write_in_turn({std::move(bytes), coloured, written, ++last_ticket});
    }
  }

  void end() {
    end_posted = false;
    std::vector<std::move_only_function<void()>> ending = std::exchange(waiting, {});
    hand_over_lines();
    // A pass that held no line may still have waiters: they wait for the
    // lines handed over before, if any.
    if (!ending.empty()) ended.push_back({last_ticket, std::move(ending)});
    resume_written();
  }

  // A resumed handler that fails (the hand-over of new connections finds no
  // memory for its post, say) loses its own work only: the exception would
  // otherwise leave the resuming half-done (`resuming` set for good) or
  // leave the thread's loop, which ends the process by std::terminate.
  static void resume_one(std::move_only_function<void()>& resume) noexcept {
    try {
      resume();
    } catch (...) {
      // What the handler was to do is dropped; its resources went with the
      // exception.
    }
  }

  // Resumes the connections whose lines are out. Once the loop is stopped
  // (Ctrl+C), no reply goes out any more: the clean-up may already be
  // deleting the files they would name.
  void resume_written() {
    // A resumed handler that ends a pass (its lines reach the limit) comes
    // back here: the loop below takes what that pass leaves.
    if (resuming) return;
    resuming = true;
    while (!ended.empty() && ended.front().ticket <= written->written_ticket() &&
           !context.stopped()) {
      // Resumed handlers may wait again, which adds to `waiting` or to the
      // back of `ended`, never to this front.
      auto resumes = std::move(ended.front().waiting);
      ended.pop_front();
      for (auto& resume : resumes) {
        if (context.stopped()) break;
        resume_one(resume);
      }
    }
    resuming = false;
    // One resumed here that waits again while no end could be posted.
    if (!waiting.empty() && !end_posted && !context.stopped()) end_soon();
  }
};

void PassesWritten::take_over() {
  logging::take_over_writing(this);
  // Among what it wrote may be this thread's own lines.
  if (thread_passes != nullptr) thread_passes->resume_written();
}

void PassesWritten::woken() {
  {
    const std::lock_guard lock(mutex_);
    wake_posted_ = false;
  }
  if (thread_passes != nullptr) thread_passes->resume_written();
}

}  // namespace

bool detail::runs_passes() noexcept {
  return thread_passes != nullptr;
}

void detail::resume_after_pass(std::move_only_function<void()> resume) {
  Passes& passes = *thread_passes;
  if (!logging::holds_lines() && passes.written->written_ticket() < passes.last_ticket) {
    // Every line of this thread is handed over already: the wait is for the
    // last of them, not for the end of the pass under way.
    if (passes.ended.empty() || passes.ended.back().ticket != passes.last_ticket) {
      passes.ended.push_back({passes.last_ticket, {}});
    }
    passes.ended.back().waiting.push_back(std::move(resume));
    return;
  }
  passes.waiting.push_back(std::move(resume));
  passes.end_soon();
}

bool must_wait_for_log_write() noexcept {
  return detail::runs_passes() && thread_passes->lines_unwritten();
}

void run_in_passes(asio::io_context& context) {
  Passes passes(context);
  thread_passes = &passes;
  context.run();
  // Stopped: the lines still held go behind those handed over before, and
  // the waiting connections end here, on their own thread and while their
  // context still exists.
  passes.hand_over_lines();
  passes.written->detach();
  thread_passes = nullptr;
  passes.waiting.clear();
  passes.ended.clear();
}

}  // namespace marblecove::service
