#pragma once

#include <string>

namespace marblecove::platform {

// The calling thread's stack, one line per frame from the caller outwards,
// each "{index}: {function} [{address}]" (the function where the system
// can name it), every line ending in a line feed. Empty when the system
// cannot capture it. May allocate; not for a signal handler.
std::string capture_backtrace();

// Loads whatever capture_backtrace() needs ahead of time, so that a capture
// later, when the process may be out of descriptors or memory, still works.
void prepare_backtrace();

}  // namespace marblecove::platform
