#pragma once

#include <string_view>

namespace marblecove::platform {

// True when standard error is an interactive terminal.
bool stderr_is_terminal();

// Writes `bytes` to standard error with as few system calls as the system
// allows (one, normally), retrying after interruptions and partial writes.
// Returns false when the stream fails; the caller drops the line. The caller
// serialises whole lines (see logging/stderr_lock.hpp).
bool write_stderr(std::string_view bytes);

}  // namespace marblecove::platform
