#pragma once

#include <string>
#include <string_view>

namespace marblecove::platform {

// The requests to stop that a program may still act on (everything short of
// SIGKILL): Ctrl+C, SIGTERM, and the closing of its terminal (SIGHUP). A
// program that must undo work when stopped early, such as deleting what it
// reserved, catches them and checks stop_signal() between pieces of work.

// From now on each of those signals only records that it came, the first
// one kept, and a blocking read of a pipe or a terminal gives up (read_some
// fails) instead of waiting on. Safe to call more than once. A signal that
// the process started with ignored (nohup, a shell's background job) stays
// ignored. Linux: sigaction for SIGINT, SIGTERM and SIGHUP without
// SA_RESTART, so that the read returns EINTR, and a handler that stores the
// number in an atomic. Windows: a console control handler for Ctrl+C,
// Ctrl+Break and the closing of the console, and read_some of a pipe or a
// console then reads on a thread of its own and stops waiting for it; for
// a closing console the handler waits, since the process ends when it
// returns, and the main thread ends the process first.
void catch_stop_signals();

// Whether catch_stop_signals() was called.
bool catching_stop_signals();

// The first request to stop since catch_stop_signals(), or 0: on Linux the
// signal's number; on Windows 2 for Ctrl+C and Ctrl+Break and 1 for a
// closing console (their POSIX numbers, SIGINT and SIGHUP). Async-signal-safe.
int stop_signal();

// The exit status of a program that a request to stop ended, as a usage
// text's list of statuses gives it, for `what` (e.g. "put") and `undone`
// (what it undid): 128+N for signal N on Linux; 130 for Ctrl+C and
// Ctrl+Break and 129 for a closing console on Windows.
std::string stop_status_rule(std::string_view what, std::string_view undone);

// The request's name for a message: "SIGINT", "SIGTERM", "SIGHUP" (Linux);
// "Ctrl+C", "the closing of the console" (Windows).
std::string_view stop_signal_name(int signal);

}  // namespace marblecove::platform
