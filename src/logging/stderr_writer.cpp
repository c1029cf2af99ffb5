#include "logging/stderr_writer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/console.hpp"

namespace marblecove::logging {

namespace {

// A function-local static with a constexpr constructor: usable from any
// thread at any time, static destructors included.
std::timed_mutex& stderr_lock() noexcept {
  static std::timed_mutex lock;
  return lock;
}

std::atomic<bool> counting{false};
std::atomic<bool> stopped_waiting{false};
std::atomic<std::uint64_t> unwritten{0};

// How often a writer that waits for the lock looks whether the time is up.
constexpr auto lock_wait_slice = std::chrono::milliseconds(10);

bool drop(std::string_view bytes) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    unwritten.fetch_add(std::max<std::uint64_t>(lines, 1), std::memory_order_relaxed);
  }
  return false;
}

// Takes the lock unless the time after Ctrl+C runs out first: the holder may
// be a writer that standard error never lets go.
bool lock_in_time() noexcept {
  std::timed_mutex& lock = stderr_lock();
  if (lock.try_lock()) return true;
  // Each slice ends by the system clock: a wait on the steady clock is
  // pthread_mutex_clocklock, which ThreadSanitizer does not see, so it would
  // take the later unlock for one of a mutex nobody held. A clock step only
  // makes one slice longer or shorter; the holder lets go either way once
  // its write is cut short.
  while (!lock.try_lock_until(std::chrono::system_clock::now() + lock_wait_slice)) {
    if (stopped_waiting.load(std::memory_order_acquire)) return false;
  }
  return true;
}

}  // namespace

bool write_to_stderr(std::string_view bytes, bool coloured) noexcept {
  if (stopped_waiting.load(std::memory_order_acquire) || !lock_in_time()) return drop(bytes);
  const std::lock_guard held(stderr_lock(), std::adopt_lock);
  const bool written =
      coloured ? platform::write_stderr_coloured(bytes) : platform::write_stderr(bytes);
  return written || drop(bytes);
}

void count_unwritten_lines() noexcept {
  counting.store(true, std::memory_order_relaxed);
}

void stop_waiting_on_stderr() noexcept {
  stopped_waiting.store(true, std::memory_order_release);
  platform::cut_short_stderr_writes();
}

std::uint64_t unwritten_line_count() noexcept {
  return unwritten.load(std::memory_order_relaxed);
}

bool write_to_stderr_without_waiting(std::string_view bytes) noexcept {
  // A writer that standard error never let go keeps the lock: then nothing
  // can be written in order behind it.
  std::timed_mutex& lock = stderr_lock();
  if (!lock.try_lock()) return false;
  const std::lock_guard held(lock, std::adopt_lock);
  return platform::write_stderr_if_ready(bytes);
}

}  // namespace marblecove::logging
