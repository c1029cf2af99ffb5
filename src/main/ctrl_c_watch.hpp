#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace marblecove {

// One wait for Ctrl+C over the daemon's whole serving time, armed before the
// banner invites the operator to press it. The wait is never cancelled or
// replaced while the daemon serves, so a Ctrl+C is never lost to an accept
// that completes at the same moment: once the wait has taken it, received()
// stays true.
//
// Runs on a single-threaded context; Ctrl+C reaches only the thread that
// runs it (every other thread holds it back, see platform/interrupt.hpp).
//
// A second wait runs on a thread of the watch's own, which never writes to
// standard error: it sees Ctrl+C even while the context's thread is held up
// in a write that nobody reads, runs `at_once` there, and gives standard
// error its time (logging/stderr_writer.hpp): once standard error takes no
// byte for that long while something waits to be written, the writes that
// hold the clean-up up are cut short.
class CtrlCWatch {
 public:
  // Arms the waits and lets Ctrl+C reach the calling thread. `on_ctrl_c`
  // runs once on `context` when Ctrl+C arrives, to wake whatever waits;
  // `at_once` runs once on the watch's own thread as soon as it arrives, and
  // must be safe there. A wait that cannot be set up (no descriptor left for
  // it, say) counts as Ctrl+C: received() is true at once, and `on_ctrl_c`
  // does not run. `if_held_for_good` runs on the watch's thread
  // held_for_good_delay after standard error was given up with its writer
  // still in a write that nothing cut short, unless the watch is gone by
  // then: that writer may be the context's own thread, which then never
  // cleans up.
  CtrlCWatch(asio::io_context& context, std::function<void()> on_ctrl_c,
             std::function<void()> at_once, std::function<void()> if_held_for_good);

  // Time for the clean-up to finish on its own once a writer is held for
  // good (a worker, left behind, does not hold it up).
  static constexpr std::chrono::seconds held_for_good_delay{1};

  CtrlCWatch(const CtrlCWatch&) = delete;
  CtrlCWatch& operator=(const CtrlCWatch&) = delete;

  // Holds Ctrl+C back from the calling thread again, before the wait goes:
  // a later Ctrl+C (while the workers are joined, say) stays pending until
  // the process ends instead of killing it. Stops the watch's thread.
  ~CtrlCWatch();

  bool received() const { return received_; }

  // For the clean-up, on the context's thread: runs `at_once` and starts
  // watching standard error for a stall unless Ctrl+C has done so already
  // (a wait that could not be set up).
  void start_clean_up();

 private:
  void start_watch_thread();
  void begin_watching_stderr();  // on the watch's thread, or in its place
  void watch_for_stall();        // on the watch's thread
  void after_held_for_good();    // on the watch's thread

  std::optional<asio::signal_set> signals_;
  std::function<void()> on_ctrl_c_;
  std::function<void()> at_once_;
  std::function<void()> if_held_for_good_;
  bool received_ = false;

  asio::io_context watch_context_{1};
  std::optional<asio::signal_set> watch_signals_;
  std::optional<asio::steady_timer> stall_timer_;
  std::thread watch_thread_;
  std::atomic<bool> clean_up_started_{false};
};

}  // namespace marblecove
