#pragma once

#include <string_view>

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

// Ends the process at once with `status`, without unwinding: no destructor
// of any thread's stack runs. On Linux (_exit) no exit handler and no static
// destructor runs either. On Windows (ExitProcess) the other threads are
// ended first, then every loaded DLL is told that the process detaches; the
// C run time's DLL may run the handlers registered with atexit there, static
// destructors among them, on the calling thread. Whatever was written with an
// unbuffered write is already out.
[[noreturn]] void exit_immediately(int status);

// Waits, without end, for another thread of the process to end it (with
// exit_immediately). Does not return.
[[noreturn]] void wait_for_process_end();

// The system's own switch that asks a program for help, beside --help and
// -h: "/?" on Windows, none (empty) on Linux.
std::string_view native_help_switch();

// The daemon's usage text on how it is stopped, whole lines: Ctrl+C and
// the signal a service manager sends on Linux, Ctrl+C and Ctrl+Break on
// Windows.
std::string_view stopping_help();

// Where the daemon's usage text sends a reader for more, ending in a
// newline: the manual page and the installed README on Linux, the files
// that come beside the program in the zip on Windows.
std::string_view documentation_pointer();

}  // namespace marblecove::platform
