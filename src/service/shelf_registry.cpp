#include "service/shelf_registry.hpp"

#include <bit>

#include "platform/process.hpp"

namespace marblecove::service {

std::size_t ShelfRegistry::default_shard_count() {
  const std::size_t threads = platform::logical_processor_count();
  return std::bit_ceil(4 * threads);
}

ShelfRegistry::ShelfRegistry(std::size_t shard_count)
    : shard_mask_(std::bit_ceil(std::max<std::size_t>(shard_count, 1)) - 1),
      shards_(std::make_unique<Shard[]>(shard_mask_ + 1)) {}

ShelfRegistry::Shard& ShelfRegistry::shard_for(std::size_t hash) const {
  // The maps inside the shards use the low bits of the same hash for their
  // buckets; the shard comes from the high bits so that the two stay apart.
  return shards_[(hash >> 32 ^ hash >> 48) & shard_mask_];
}

std::optional<platform::NativePath> ShelfRegistry::insert(std::string key,
                                                          platform::NativePath path) {
  Shard& shard = shard_for(KeyHash{}(key));
  std::unique_lock lock(shard.mutex);
  auto [entry, inserted] = shard.entries.try_emplace(std::move(key), std::move(path));
  if (inserted) return std::nullopt;
  // try_emplace left `path` untouched when the key was already there.
  return std::exchange(entry->second, std::move(path));
}

std::optional<platform::NativePath> ShelfRegistry::find(std::string_view key) const {
  const Shard& shard = shard_for(KeyHash{}(key));
  std::shared_lock lock(shard.mutex);
  auto entry = shard.entries.find(key);
  if (entry == shard.entries.end()) return std::nullopt;
  return entry->second;
}

std::optional<platform::NativePath> ShelfRegistry::remove(std::string_view key) {
  Shard& shard = shard_for(KeyHash{}(key));
  std::unique_lock lock(shard.mutex);
  auto entry = shard.entries.find(key);
  if (entry == shard.entries.end()) return std::nullopt;
  auto node = shard.entries.extract(entry);
  lock.unlock();
  return std::move(node.mapped());
}

void ShelfRegistry::visit(
    const std::function<void(const std::string&, const platform::NativePath&)>& visitor) const {
  for (std::size_t i = 0; i <= shard_mask_; ++i) {
    std::shared_lock lock(shards_[i].mutex);
    for (const auto& [key, path] : shards_[i].entries) visitor(key, path);
  }
}

}  // namespace marblecove::service
