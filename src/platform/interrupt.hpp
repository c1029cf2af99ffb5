#pragma once

#include <csignal>

namespace marblecove::platform {

// The signal that the operator's Ctrl+C delivers; the daemon waits for it
// with an asio::signal_set, and handles no other signal.
inline constexpr int interrupt_signal = SIGINT;

// Holds Ctrl+C back on the calling thread and on every thread it starts from
// now on: a Ctrl+C sent meanwhile stays pending, neither handled nor fatal,
// until a thread releases it. prepare_process() holds it for the whole
// process before any thread starts, so that only the thread that waits for
// Ctrl+C ever takes one, and only while it waits. (Linux blocks SIGINT in
// the threads; Windows holds it for the whole process, with a console
// control handler that records a Ctrl+C.)
void hold_interrupts();

// Lets Ctrl+C reach the calling thread again; one that was held arrives now,
// as interrupt_signal. Call it only once a handler for that signal is in
// place: its default effect ends the process.
void release_interrupts();

}  // namespace marblecove::platform
