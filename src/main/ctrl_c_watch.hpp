#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <functional>
#include <optional>

namespace marblecove {

// One wait for Ctrl+C over the daemon's whole serving time, armed before the
// banner invites the operator to press it. The wait is never cancelled or
// replaced while the daemon serves, so a Ctrl+C is never lost to an accept
// that completes at the same moment: once the wait has taken it, received()
// stays true.
//
// Runs on a single-threaded context; Ctrl+C reaches only the thread that
// runs it (every other thread holds it back, see platform/interrupt.hpp).
class CtrlCWatch {
 public:
  // Arms the wait and lets Ctrl+C reach the calling thread. `on_ctrl_c`
  // runs once on `context` when Ctrl+C arrives, to wake whatever waits. A
  // wait that cannot be set up (no descriptor left for it, say) counts as
  // Ctrl+C: received() is true at once, and `on_ctrl_c` does not run.
  CtrlCWatch(asio::io_context& context, std::function<void()> on_ctrl_c);

  CtrlCWatch(const CtrlCWatch&) = delete;
  CtrlCWatch& operator=(const CtrlCWatch&) = delete;

  // Holds Ctrl+C back from the calling thread again, before the wait goes:
  // a later Ctrl+C (while the workers are joined, say) stays pending until
  // the process ends instead of killing it.
  ~CtrlCWatch();

  bool received() const { return received_; }

 private:
  std::optional<asio::signal_set> signals_;
  std::function<void()> on_ctrl_c_;
  bool received_ = false;
};

}  // namespace marblecove
