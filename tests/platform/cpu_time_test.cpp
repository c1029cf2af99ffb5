#include "platform/cpu_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace marblecove::platform {
namespace {

using namespace std::chrono_literals;

// Work done on another thread counts, and still counts once that thread has
// ended: the reading is the whole process's, not the calling thread's.
TEST(ProcessCpuTime, CountsTheWorkOfEveryThreadEndedOnesIncluded) {
  const std::chrono::nanoseconds before = process_cpu_time();
  std::chrono::nanoseconds seen_by_worker{};
  bool reached = false;
  std::thread worker([&] {
    // Spins until the reading has grown by 50 ms; the wall-clock limit only
    // stops a reading that never grows from hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    volatile std::uint64_t sink = 0;
    while (std::chrono::steady_clock::now() < give_up) {
      for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
      seen_by_worker = process_cpu_time();
      if (seen_by_worker - before >= 50ms) {
        reached = true;
        break;
      }
    }
  });
  worker.join();
  ASSERT_TRUE(reached) << "the reading never grew by 50 ms of work";
  EXPECT_GE(process_cpu_time(), seen_by_worker) << "the ended thread's time went missing";
}

}  // namespace
}  // namespace marblecove::platform
