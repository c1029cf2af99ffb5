#include "service/buffer_pool.hpp"

#include <vector>

#include "platform/thread_exit.hpp"

namespace marblecove::service {

namespace {

// Enough for every connection a worker thread serves at one moment in normal
// load; beyond it blocks go back to the allocator.
constexpr std::size_t max_cached_blocks = 64;

std::vector<std::unique_ptr<char[]>>& cached_blocks() {
  return platform::thread_owned<std::vector<std::unique_ptr<char[]>>>();
}

}  // namespace

std::unique_ptr<char[]> BufferPool::acquire() {
  auto& blocks = cached_blocks();
  if (blocks.empty()) return std::make_unique_for_overwrite<char[]>(block_size);
  std::unique_ptr<char[]> block = std::move(blocks.back());
  blocks.pop_back();
  return block;
}

void BufferPool::release(std::unique_ptr<char[]> block) {
  auto& blocks = cached_blocks();
  if (block && blocks.size() < max_cached_blocks) blocks.push_back(std::move(block));
}

}  // namespace marblecove::service
