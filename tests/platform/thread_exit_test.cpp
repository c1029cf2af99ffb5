/*
 * Checks that per-thread objects and registered cleanups run their course when a thread ends. Each
 * test does its work on a short-lived thread and joins it before looking at the results.
 */
#include "platform/thread_exit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace marblecove::platform {
namespace {

std::atomic<int> destroyed{0};

struct Tracked {
  int uses = 0;
  ~Tracked() { destroyed.fetch_add(1); }
};

TEST(ThreadOwned, OneObjectPerThreadDestroyedWhenTheThreadEnds) {
  destroyed = 0;
  int first_uses = 0;
  std::thread worker([&] {
    thread_owned<Tracked>().uses += 1;
    thread_owned<Tracked>().uses += 1;
    // Reads 2 only if all three calls reach the same object.
    first_uses = thread_owned<Tracked>().uses;
  });
  worker.join();
  EXPECT_EQ(first_uses, 2);
  EXPECT_EQ(destroyed.load(), 1);

  std::thread other([&] { first_uses = ++thread_owned<Tracked>().uses; });
  other.join();
  EXPECT_EQ(first_uses, 1) << "a new thread starts with its own object";
  EXPECT_EQ(destroyed.load(), 2);
}

TEST(AtThreadExit, RunsEveryCleanupNewestFirst) {
  // Static, so the cleanup lambdas can use them without captures.
  static int order[3];
  static int next = 0;
  static int one = 1;
  static int two = 2;
  // Reset because statics outlive one run when tests are repeated in a process.
  next = 0;
  std::thread worker([] {
    at_thread_exit([](void* tag) { order[next++] = *static_cast<int*>(tag); }, &one);
    at_thread_exit([](void* tag) { order[next++] = *static_cast<int*>(tag); }, &two);
  });
  worker.join();
  ASSERT_EQ(next, 2);
  EXPECT_EQ(order[0], 2);
  EXPECT_EQ(order[1], 1);
}

}  // namespace
}  // namespace marblecove::platform
