#pragma once

namespace marblecove::platform {

// Adjusts the process for serving many connections: raises the soft limit
// on open files to the hard limit and stops writes to a closed pipe (standard
// error led into a finished pager, say) from killing the process. Holds
// Ctrl+C back (see interrupt.hpp) until the daemon waits for it. Silent;
// call once at start-up, before any thread is started.
void prepare_process();

// The number of logical processors this process may run on: those of its
// CPU affinity mask, so that a daemon pinned with taskset starts no more
// worker threads than it has processors. At least 1.
unsigned logical_processor_count();

// Ends the process at once with `status`, running no destructors and no exit
// handlers. Whatever was written with an unbuffered write is already out.
[[noreturn]] void exit_immediately(int status);

}  // namespace marblecove::platform
