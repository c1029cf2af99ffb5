#pragma once

#include <chrono>

namespace marblecove::platform {

// The processor time this process has used so far, user and system time of
// all its threads together (ended threads included). Two readings bracket
// the work between them; zero when the system cannot say.
std::chrono::nanoseconds process_cpu_time();

}  // namespace marblecove::platform
