#pragma once

#include <cstddef>
#include <memory>

namespace marblecove::service {

// Read buffers of one fixed size, kept per thread for reuse, so that a
// connection holds one only while it has bytes to read and taking one back
// costs no trip to the allocator. A block may be released on another thread
// than the one that acquired it; each thread's cache is bounded.
class BufferPool {
 public:
  static constexpr std::size_t block_size = 8192;

  static std::unique_ptr<char[]> acquire();
  static void release(std::unique_ptr<char[]> block);
};

}  // namespace marblecove::service
