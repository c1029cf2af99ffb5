#include "service/shelf_registry.hpp"

#include <bit>
#include <utility>
#include <vector>


namespace marblecove::service {

ShelfRegistry::ShelfRegistry(std::size_t shard_count)
    : shard_mask_(std::bit_ceil(std::max<std::size_t>(shard_count, 1)) - 1),
      shards_(std::make_unique<Shard[]>(shard_mask_ + 1)),
      occupied_(std::make_unique<std::atomic<std::uint64_t>[]>((shard_mask_ + 64) / 64)) {}

void ShelfRegistry::mark_occupied(const Shard& shard, bool occupied) {
  const auto index = static_cast<std::size_t>(&shard - shards_.get());
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  if (occupied) {
    occupied_[index / 64].fetch_or(bit, std::memory_order_release);
  } else {
    occupied_[index / 64].fetch_and(~bit, std::memory_order_release);
  }
}

template <typename Walk>
void ShelfRegistry::for_each_occupied_shard(Walk walk) const {
  // A shard whose bit is clear now is walked as if before its next insert:
  // the walk takes no snapshot in any case.
  for (std::size_t word = 0; word <= shard_mask_ / 64; ++word) {
    std::uint64_t bits = occupied_[word].load(std::memory_order_acquire);
    while (bits != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      walk(shards_[word * 64 + bit]);
    }
  }
}

ShelfRegistry::Shard& ShelfRegistry::shard_for(std::size_t hash) const {
  // The maps inside the shards use the low bits of the same hash for their
  // buckets; the shard comes from the high bits so that the two stay apart.
  return shards_[(hash >> 32 ^ hash >> 48) & shard_mask_];
}

void ShelfRegistry::insert(const ShelfKey& key, const platform::NativePath& directory) {
  Shard& shard = shard_for(key.hash());
  std::unique_lock lock(shard.mutex);
  if (!shard.recent_directory || *shard.recent_directory != directory) {
    shard.recent_directory = std::make_shared<const platform::NativePath>(directory);
  }
  // The replaced directory's count may drop to zero: free it after the lock.
  const bool was_empty = shard.entries.empty();
  Directory replaced = std::exchange(shard.entries[key], shard.recent_directory);
  if (was_empty) mark_occupied(shard, true);
  lock.unlock();
}

void ShelfRegistry::prefetch(const ShelfKey& key) const {
  const Shard& shard = shard_for(key.hash());
  // The table's arrays move when it grows: their addresses are read under
  // the read lock. The prefetch itself is only a hint.
  std::shared_lock lock(shard.mutex);
  shard.entries.prefetch(key);
}

std::optional<platform::NativePath> ShelfRegistry::find(std::string_view key) const {
  const std::optional<ShelfKey> parsed = ShelfKey::parse(key);
  if (!parsed) return std::nullopt;
  const Shard& shard = shard_for(parsed->hash());
  // The path is formed under the read lock: taking a count on the shared
  // directory instead would make every look-up write to one cache line.
  std::shared_lock lock(shard.mutex);
  auto entry = shard.entries.find(*parsed);
  if (entry == shard.entries.end()) return std::nullopt;
  return shelf_path(*entry->second, *parsed);
}

std::optional<platform::NativePath> ShelfRegistry::remove(std::string_view key) {
  const std::optional<ShelfKey> parsed = ShelfKey::parse(key);
  if (!parsed) return std::nullopt;
  Shard& shard = shard_for(parsed->hash());
  std::unique_lock lock(shard.mutex);
  auto entry = shard.entries.find(*parsed);
  if (entry == shard.entries.end()) return std::nullopt;
  auto node = shard.entries.extract(entry);
  if (shard.entries.empty()) mark_occupied(shard, false);
  lock.unlock();
  return shelf_path(*node.mapped(), *parsed);
}

void ShelfRegistry::visit(
    const std::function<void(const std::string&, const platform::NativePath&)>& visitor) const {
  std::string key(ShelfKey::text_length, '-');
  for_each_occupied_shard([&](const Shard& shard) {
    std::shared_lock lock(shard.mutex);
    for (const auto& [entry_key, directory] : shard.entries) {
      entry_key.write_text(std::span<char, ShelfKey::text_length>(key.data(), key.size()));
      visitor(key, shelf_path(*directory, entry_key));
    }
  });
}

void ShelfRegistry::visit_paths(
    const std::function<void(const platform::NativePath&)>& visitor) const {
  std::vector<std::pair<ShelfKey, Directory>> records;
  for_each_occupied_shard([&](const Shard& shard) {
    records.clear();
    {
      std::shared_lock lock(shard.mutex);
      records.assign(shard.entries.begin(), shard.entries.end());
    }
    for (const auto& [key, directory] : records) visitor(shelf_path(*directory, key));
  });
}

}  // namespace marblecove::service
