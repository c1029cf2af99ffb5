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
std::atomic<bool> given_up{false};
std::atomic<bool> writer_held{false};
std::atomic<std::uint64_t> unwritten{0};

// What the stall watch looks at: the writers that are under way (in a write
// or waiting for the lock), and the writes begun and ended, each a byte
// standard error took (or a failure, which ends the wait as well).
std::atomic<std::uint32_t> writers_under_way{0};
std::atomic<std::uint64_t> write_edges{0};

// How often a writer that waits for the lock looks whether standard error
// has been given up.
constexpr auto lock_wait_slice = std::chrono::milliseconds(10);

bool drop(std::string_view bytes) noexcept {
  if (counting.load(std::memory_order_relaxed)) {
    const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    unwritten.fetch_add(std::max<std::uint64_t>(lines, 1), std::memory_order_relaxed);
  }
  return false;
}

// Takes the lock unless standard error is given up first: the holder may be
// a writer that standard error never lets go.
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

// Counts the calling writer as under way while it lives.
class UnderWay {
 public:
  UnderWay() noexcept { writers_under_way.fetch_add(1, std::memory_order_relaxed); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  ~UnderWay() { writers_under_way.fetch_sub(1, std::memory_order_relaxed); }
};

// The stall watch's own state: read and written by its one thread only.
struct StallWatch {
  bool started = false;
  std::uint64_t edges = 0;
  std::size_t queued = 0;
  std::chrono::steady_clock::time_point last_taken;
};
StallWatch stall_watch;

}  // namespace

bool write_to_stderr(std::string_view bytes, bool coloured) noexcept {
  if (stopped_waiting.load(std::memory_order_acquire)) return drop(bytes);
  const UnderWay under_way;
  if (!lock_in_time()) return drop(bytes);
  const std::lock_guard held(stderr_lock(), std::adopt_lock);
  write_edges.fetch_add(1, std::memory_order_relaxed);
  const bool written =
      coloured ? platform::write_stderr_coloured(bytes) : platform::write_stderr(bytes);
  write_edges.fetch_add(1, std::memory_order_relaxed);
  return written || drop(bytes);
}

void count_unwritten_lines() noexcept {
  counting.store(true, std::memory_order_relaxed);
}

bool stderr_stalled() noexcept {
  if (!counting.load(std::memory_order_relaxed)) return false;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t edges = write_edges.load(std::memory_order_relaxed);
  const std::size_t queued = platform::stderr_queued_bytes();
  // Nothing waiting on standard error is no stall, however long it lasts:
  // the clean-up is busy with the files, not with the log.
  const bool waiting = writers_under_way.load(std::memory_order_relaxed) > 0;
  StallWatch& watch = stall_watch;
  if (!watch.started || !waiting || edges != watch.edges || queued != watch.queued) {
    watch = {true, edges, queued, now};
    return false;
  }
  return now - watch.last_taken >= stderr_stall_limit;
}

void stop_waiting_on_stderr() noexcept {
  stopped_waiting.store(true, std::memory_order_release);
  writer_held.store(!platform::cut_short_stderr_writes(), std::memory_order_relaxed);
  given_up.store(true, std::memory_order_release);
}

bool stderr_writer_held_for_good() noexcept {
  return stderr_given_up() && writer_held.load(std::memory_order_relaxed);
}

bool stderr_given_up() noexcept {
  return given_up.load(std::memory_order_acquire);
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
