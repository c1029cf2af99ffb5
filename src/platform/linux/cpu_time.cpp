/*
 * Adds the user and system time that getrusage reports for the whole process, all threads
 * included; a failed call gives zero, not an error.
 */
#include "platform/cpu_time.hpp"

#include <sys/resource.h>

namespace marblecove::platform {

namespace {

std::chrono::nanoseconds from_timeval(const timeval& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

}  // namespace

std::chrono::nanoseconds process_cpu_time() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return {};
  return from_timeval(usage.ru_utime) + from_timeval(usage.ru_stime);
}

}  // namespace marblecove::platform
