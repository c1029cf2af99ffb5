#include "logging/stderr_lock.hpp"

namespace marblecove::logging {

std::mutex& stderr_lock() noexcept {
  // A function-local static with a constexpr constructor: usable from any
  // thread at any time, static destructors included.
  static std::mutex lock;
  return lock;
}

}  // namespace marblecove::logging
