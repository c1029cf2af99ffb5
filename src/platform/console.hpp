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

// Writes a line that carries SGR colour sequences, with the contract of
// write_stderr. Where the terminal interprets the sequences itself (every
// Linux terminal) the bytes are written unchanged; a backend whose console
// needs switching into that mode, or colours set through its own calls,
// does so here, under the same caller-held lock.
bool write_stderr_coloured(std::string_view bytes);

// Makes standard output carry bytes unchanged. On Windows the C run time's
// text mode would turn every "\n" into CR LF; Linux has no such mode. Call
// before the first write to standard output.
void use_binary_standard_output();

// The same for standard input: its bytes are read unchanged.
void use_binary_standard_input();

}  // namespace marblecove::platform
