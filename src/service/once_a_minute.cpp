/*
 * Admits one caller per interval by a compare-and-swap on the last admission's time.
 */
#include "service/once_a_minute.hpp"

namespace marblecove::service {

std::optional<std::uint64_t> OnceAMinute::take() {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now().time_since_epoch();
  auto last = last_.load(std::memory_order_relaxed);
  for (;;) {
    // The lowest value is tested first, since subtracting it would overflow.
    if (last != Clock::duration::min().count() && now - Clock::duration(last) < interval) {
      held_back_.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    // A failure reloads `last` and the age is tested again.
    if (last_.compare_exchange_weak(last, now.count(), std::memory_order_relaxed)) {
      return held_back_.exchange(0, std::memory_order_relaxed);
    }
  }
}

}  // namespace marblecove::service
