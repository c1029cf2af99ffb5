#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace marblecove::stress {

// Figures about a running process, read from /proc. Each gives nothing when
// the process is gone or its entry cannot be read.

// Resident memory in KiB (VmRSS).
std::optional<std::size_t> resident_kib(pid_t pid);

// User plus system CPU time spent so far, in seconds.
std::optional<double> cpu_seconds(pid_t pid);

// How many of the process's descriptors are sockets: the listener, the
// connections it holds, and any internal socket pairs.
std::optional<std::size_t> open_sockets(pid_t pid);

}  // namespace marblecove::stress
