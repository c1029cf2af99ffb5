#pragma once

#include <chrono>
#include <thread>

namespace marblecove::testing {

// Polls `condition` every 20 ms until it holds or `limit` passes; true when
// it held. For conditions that a fault would keep false forever (a task that
// never ends), so the limit is generous and never a measurement.
template <typename Condition>
bool wait_for(Condition&& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace marblecove::testing
