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
// stalled journal, a pager in the background): standard error then has
// stderr_wait_limit to take what is written. When that time is up, the write
// in progress and every wait for the lock are cut short, and later writes
// are not tried. The lines of every write that failed after Ctrl+C are
// counted (all lines of a write cut short, though some of them may have got
// out), so that the daemon can say how many it dropped.

// How long the clean-up after Ctrl+C waits on standard error, in all.
inline constexpr std::chrono::seconds stderr_wait_limit{3};

// Writes `bytes` (whole lines) under the lock; false when they did not get
// out whole (the stream failed, or the time after Ctrl+C is up). Any thread;
// never throws. `coloured` bytes go through the console's colour handling.
bool write_to_stderr(std::string_view bytes, bool coloured = false) noexcept;

// From now on every line that does not get out whole is counted. Called once
// Ctrl+C is seen; any thread.
void count_unwritten_lines() noexcept;

// The time is up: cuts short the write in progress and the waits for the
// lock, and makes every later write fail at once. Any thread; it may take a
// few milliseconds, until the writer in progress has let go.
void stop_waiting_on_stderr() noexcept;

// The lines counted since count_unwritten_lines().
std::uint64_t unwritten_line_count() noexcept;

// For the last line of the process, after stop_waiting_on_stderr(): writes
// `bytes` only if standard error takes them without waiting. True when it
// did.
bool write_to_stderr_without_waiting(std::string_view bytes) noexcept;

}  // namespace marblecove::logging
