#include "platform/interrupt.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

// The console delivers Ctrl+C on a thread of its own, to the console control
// handlers, the most recently installed first, until one returns TRUE; when
// none does, the process ends (files left behind). The C run time's handler,
// which turns CTRL_C_EVENT into SIGINT for the waiting signal set, is one of
// them: installed when the run time starts (wine) or when the signal set
// installs its SIGINT handler (Windows), so it comes before or after ours.
//
// Ours, installed by the first hold_interrupts(), covers the moments when
// nothing waits for Ctrl+C: while interrupts are held it records a Ctrl+C
// and returns TRUE, so the process lives on, and release_interrupts() hands
// the recorded one on as SIGINT. While they are released it returns FALSE,
// so that the run time's handler gets the event whichever order the two
// handlers are called in. Holding is process-wide here, not per thread: no
// worker thread ever sees a Ctrl+C on Windows.

namespace {

enum class State { Released, Held, HeldWithCtrlC };

std::atomic<State> state{State::Released};

BOOL WINAPI record_ctrl_c(DWORD event) {
  // Ctrl+Break, closing the console, log-off and shut-down keep their
  // default effect.
  if (event != CTRL_C_EVENT) return FALSE;
  State seen = state.load();
  while (seen != State::Released) {
    if (state.compare_exchange_weak(seen, State::HeldWithCtrlC)) return TRUE;
  }
  return FALSE;
}

}  // namespace

void hold_interrupts() {
  static std::once_flag installed;
  // Set before the handler exists, so that it never sees Released first. If
  // it cannot be installed, an early Ctrl+C keeps its default effect.
  state.store(State::Held);
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(record_ctrl_c, TRUE); });
}

void release_interrupts() {
  if (state.exchange(State::Released) == State::HeldWithCtrlC) {
    // The run time calls the SIGINT handler on this thread, as the console's
    // thread would have.
    std::raise(interrupt_signal);
  }
}

}  // namespace marblecove::platform
