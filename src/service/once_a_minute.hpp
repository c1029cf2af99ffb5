#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace marblecove::service {

// Lets one log line of a kind through a minute, for the whole process, so
// that what a stranger or a web page can repeat at will does not flood the
// console (and, as log writes are synchronous, slow every client down).
// Any thread; lock-free.
class OnceAMinute {
 public:
  static constexpr auto interval = std::chrono::minutes(1);

  // The number of lines held back since the last one let through, when a
  // line may be shown now (the first one always may); nothing when the last
  // one is less than a minute old, and this one is counted instead.
  std::optional<std::uint64_t> take();

 private:
  // The steady clock's reading at the last line let through, in its own
  // ticks; the lowest value until the first.
  std::atomic<std::chrono::steady_clock::rep> last_{
      std::chrono::steady_clock::duration::min().count()};
  std::atomic<std::uint64_t> held_back_{0};
};

}  // namespace marblecove::service
