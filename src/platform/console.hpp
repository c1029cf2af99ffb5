#pragma once

#include <cstddef>
#include <string_view>

namespace marblecove::platform {

// True when standard error is an interactive terminal.
bool stderr_is_terminal();

// Writes `bytes` to standard error with as few system calls as the system
// allows (one, normally), retrying after interruptions and partial writes.
// Returns false when the stream fails or the write was cut short (see
// cut_short_stderr_writes); the caller drops the line. The caller serialises
// whole lines (see logging/stderr_writer.hpp): one write at a time.
bool write_stderr(std::string_view bytes);

// Writes a line that carries SGR colour sequences, with the contract of
// write_stderr. Where the terminal interprets the sequences itself (every
// Linux terminal) the bytes are written unchanged; a backend whose console
// needs switching into that mode, or colours set through its own calls,
// does so here, under the same caller-held lock.
bool write_stderr_coloured(std::string_view bytes);

// Cuts short the write of standard error in progress on another thread, if
// any, and makes every later write_stderr fail at once: for a process that
// must end even when nobody reads its standard error. Returns true once the
// writer has let go (or when there was none), false after a second when the
// system cannot interrupt it (Linux interrupts the write with a signal,
// which a write in an uninterruptible sleep does not heed; Windows cancels
// it, which Wine cannot for a Unix pipe). Any thread.
bool cut_short_stderr_writes();

// The bytes written to standard error that its reader has not taken yet,
// where the system tells (a pipe or FIFO, a socket, a terminal's output
// queue); 0 where it does not. A change shows that the reader is reading
// even while a write waits for room. Any thread; never fails.
std::size_t stderr_queued_bytes() noexcept;

// Writes `bytes` (a short line) only if standard error takes them without
// waiting: where that cannot be known (a Windows pipe or console), nothing is
// written. True when they were written whole.
bool write_stderr_if_ready(std::string_view bytes);

// Makes standard output carry bytes unchanged. On Windows the C run time's
// text mode would turn every "\n" into CR LF; Linux has no such mode. Call
// before the first write to standard output.
void use_binary_standard_output();

// The same for standard input: its bytes are read unchanged.
void use_binary_standard_input();

}  // namespace marblecove::platform
