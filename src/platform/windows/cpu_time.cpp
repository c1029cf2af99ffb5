/*
 * Gives the CPU time used by all threads of the process so far, by adding the kernel and user
 * durations the system reports.
 */
#include "platform/cpu_time.hpp"

#include <cstdint>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

// A FILETIME duration counts 100-nanosecond intervals.
std::chrono::nanoseconds from_filetime(const FILETIME& time) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1, low 0
  // gives 4294967296 ticks, about 429.5 seconds.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ticks) * 100);
}

}  // namespace

std::chrono::nanoseconds process_cpu_time() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  // A failed query yields zero, with no error reported to the caller.
  if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) return {};
  return from_filetime(kernel) + from_filetime(user);
}

}  // namespace marblecove::platform
