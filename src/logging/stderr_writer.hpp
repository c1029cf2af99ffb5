#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace marblecove::logging {

// The one way this program's logging writes to standard error: one write of
// whole lines under a process-wide lock, so that lines of different threads
// never interleave.
//
// While the daemon serves, a write takes as long as standard error needs: a
// slow reader slows the daemon down, it does not lose lines. Once Ctrl+C is
// seen, the clean-up must not hang on a reader that stopped reading (a
// stalled journal, a pager in the background), yet a reader that keeps
// reading, however slowly, must get every line of it, however long the
// clean-up takes. So the bound is on a stall, not on the total: the clean-up
// gives up on standard error only once a write (or a wait for the lock) is
// under way and standard error has taken no byte for stderr_stall_limit.
// A byte counts as taken when a write starts or ends, or when the bytes
// queued in the pipe, socket or terminal behind standard error change (the
// reader took some); the time is counted from Ctrl+C at the earliest. When
// standard error is given up, the write in progress and every wait for the
// lock are cut short, and later writes are not tried. The lines of every
// write that failed after Ctrl+C are counted (all lines of a write cut
// short, though some of them may have got out), so that the daemon can say
// how many it dropped.

// How long standard error may take no byte, after Ctrl+C, while something
// waits to be written, before the clean-up gives up on it.
inline constexpr std::chrono::seconds stderr_stall_limit{3};

// How often the Ctrl+C watch looks whether standard error stalls.
inline constexpr std::chrono::milliseconds stderr_stall_check_interval{100};

// Writes `bytes` (whole lines) under the lock; false when they did not get
// out whole (the stream failed, or standard error was given up). Any thread;
// never throws. `coloured` bytes go through the console's colour handling.
bool write_to_stderr(std::string_view bytes, bool coloured = false) noexcept;

// From now on every line that does not get out whole is counted, and a
// stall of standard error is measured (stderr_stalled). Called once Ctrl+C
// is seen; any thread.
void count_unwritten_lines() noexcept;

// Whether standard error has stalled for stderr_stall_limit since the last
// call that saw it take a byte (or since count_unwritten_lines()). Called
// every stderr_stall_check_interval by one thread only, the Ctrl+C watch's;
// false before count_unwritten_lines().
bool stderr_stalled() noexcept;

// Standard error is given up: cuts short the write in progress and the
// waits for the lock, and makes every later write fail at once. Any thread;
// it may take up to a second, until the writer in progress has let go or
// the system's way of cutting it short has failed (see
// platform::cut_short_stderr_writes).
void stop_waiting_on_stderr() noexcept;

// True once stop_waiting_on_stderr() has returned: a thread that is still
// in a write of standard error then is held where no signal reaches it (a
// hard-mounted network file, a stalled file-system server) and may never
// come back. Any thread.
bool stderr_given_up() noexcept;

// True when standard error is given up and the writer that was in a write
// then did not let go: some thread (a worker, or the one that cleans up) is
// held where no signal reaches it. Any thread.
bool stderr_writer_held_for_good() noexcept;

// The lines counted since count_unwritten_lines().
std::uint64_t unwritten_line_count() noexcept;

// For the last line of the process, after stop_waiting_on_stderr(): writes
// `bytes` only if standard error takes them without waiting. True when it
// did.
bool write_to_stderr_without_waiting(std::string_view bytes) noexcept;

}  // namespace marblecove::logging
