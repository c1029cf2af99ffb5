#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <functional>
#include <utility>

namespace marblecove::service {

// Runs `context` on the calling thread until the context is stopped, in
// passes, the way an event loop does before it waits again: each pass
// carries out the handlers that are ready, then hands the log lines they
// held over to be written in one write, in turn with other threads' lines
// (logging/queued_writes.hpp), and once they are out lets the connections
// whose replies waited for them send them, one after another. Meanwhile
// the thread goes on with its next pass. The context must be run by this
// thread alone.
//
// The one write keeps a command's log line ahead of its reply without a
// write per connection; sending the replies together means the clients'
// threads are woken in one stretch rather than between pieces of work.
void run_in_passes(asio::io_context& context);

// The log lines a pass holds at most (plus the line that reaches it): the
// pass ends where they reach it. Beyond a few hundred KiB one write costs no
// less per line, and the replies of the pass wait for all of it.
inline constexpr std::size_t pass_line_limit = 256 * 1024;

namespace detail {

// For tests: when set, called where a pass posts its end; a throw stands for
// a post that finds no memory.
extern void (*before_posting_end_of_pass)();

// Whether the calling thread is inside run_in_passes.
bool runs_passes() noexcept;

// Keeps `resume` to be called on this thread once the log lines it holds
// and has handed over are out: after the current pass when it holds lines,
// else once the last lines handed over are written, else at the end of the
// current pass. Only where runs_passes() is true.
void resume_after_pass(std::move_only_function<void()> resume);

}  // namespace detail

// Whether replies about to be written must first wait for the log lines of
// the calling thread: on a thread that runs passes, while its pass holds
// lines or lines it handed over are not yet out. Replies of a thread whose
// lines are all out go at once.
bool must_wait_for_log_write() noexcept;

// Completes once the log lines held so far on the calling thread are
// written: on a thread that runs passes, once the lines of its passes up to
// the current one are out; at once (through the handler's executor) on
// any other, whose lines are never held beyond the work that made them.
template <typename CompletionToken>
auto async_wait_for_log_write(CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void()>(
      [](auto handler) {
        if (detail::runs_passes()) {
          detail::resume_after_pass(std::move(handler));
        } else {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        }
      },
      token);
}

}  // namespace marblecove::service
