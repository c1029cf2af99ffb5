#include "service/shelf_registry.hpp"

#include <algorithm>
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

ShelfRegistry::DirectoryUse& ShelfRegistry::Shard::use(const platform::NativePath& path) {
  if (usual.path == path) return usual;
  for (const auto& other : others) {
    if (other->path == path) return *other;
  }
  if (usual.records == 0) {
    usual.path = path;
    return usual;
  }
  others.push_back(std::make_unique<DirectoryUse>(DirectoryUse{path, 0}));
  return *others.back();
}

void ShelfRegistry::Shard::release(DirectoryUse& use, std::unique_ptr<DirectoryUse>& freed) {
  if (--use.records != 0 || &use == &usual) return;
  auto last = std::find_if(others.begin(), others.end(),
                           [&](const auto& other) { return other.get() == &use; });
  freed = std::move(*last);
  others.erase(last);
}

std::size_t ShelfRegistry::Shard::index_of(const DirectoryUse* use) const {
  if (use == &usual) return 0;
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (others[i].get() == use) return i + 1;
  }
  return 0;  // every record's directory is one of them
}

std::vector<platform::NativePath> ShelfRegistry::Shard::copy_directories() const {
  std::vector<platform::NativePath> paths;
  paths.reserve(others.size() + 1);
  paths.push_back(usual.path);
  for (const auto& other : others) paths.push_back(other->path);
  return paths;
}

void ShelfRegistry::insert(const ShelfKey& key, const platform::NativePath& directory) {
  Shard& shard = shard_for(key.hash());
  // A directory no record names any more is freed after the lock.
  std::unique_ptr<DirectoryUse> freed;
  std::unique_lock lock(shard.mutex);
  DirectoryUse& use = shard.use(directory);
  const bool was_empty = shard.entries.empty();
  auto [entry, inserted] = shard.entries.try_emplace(key, &use);
  ++use.records;
  if (!inserted) shard.release(*std::exchange(entry->second, &use), freed);
  if (was_empty) mark_occupied(shard, true);
  lock.unlock();
}

void ShelfRegistry::prefetch(const ShelfKey& key) const {
  const Shard& shard = shard_for(key.hash());
  // The table's arrays move when it grows: their addresses are read under
  // the lock. The prefetch itself is only a hint.
  std::lock_guard lock(shard.mutex);
  shard.entries.prefetch(key);
}

std::optional<platform::NativePath> ShelfRegistry::find(std::string_view key) const {
  const std::optional<ShelfKey> parsed = ShelfKey::parse(key);
  if (!parsed) return std::nullopt;
  const Shard& shard = shard_for(parsed->hash());
  // The path is formed under the lock, from the shard's own copy of the
  // directory.
  std::lock_guard lock(shard.mutex);
  auto entry = shard.entries.find(*parsed);
  if (entry == shard.entries.end()) return std::nullopt;
  return shelf_path(entry->second->path, *parsed);
}

std::optional<platform::NativePath> ShelfRegistry::remove(std::string_view key) {
  const std::optional<ShelfKey> parsed = ShelfKey::parse(key);
  if (!parsed) return std::nullopt;
  Shard& shard = shard_for(parsed->hash());
  std::unique_lock lock(shard.mutex);
  auto entry = shard.entries.find(*parsed);
  if (entry == shard.entries.end()) return std::nullopt;
  DirectoryUse& use = *entry->second;
  shard.entries.erase(entry);
  platform::NativePath path = shelf_path(use.path, *parsed);
  std::unique_ptr<DirectoryUse> freed;
  shard.release(use, freed);
  if (shard.entries.empty()) mark_occupied(shard, false);
  lock.unlock();
  return path;
}

void ShelfRegistry::visit(
    const std::function<void(const std::string&, const platform::NativePath&)>& visitor) const {
  std::string key(ShelfKey::text_length, '-');
  for_each_occupied_shard([&](const Shard& shard) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [entry_key, directory] : shard.entries) {
      entry_key.write_text(std::span<char, ShelfKey::text_length>(key.data(), key.size()));
      visitor(key, shelf_path(directory->path, entry_key));
    }
  });
}

void ShelfRegistry::visit_paths(
    const std::function<void(const platform::NativePath&)>& visitor) const {
  // The records as keys and indexes into a copy of their shard's
  // directories: once the lock is given back, a directory may go.
  std::vector<std::pair<ShelfKey, std::size_t>> records;
  std::vector<platform::NativePath> directories;
  for_each_occupied_shard([&](const Shard& shard) {
    records.clear();
    {
      std::lock_guard lock(shard.mutex);
      directories = shard.copy_directories();
      records.reserve(shard.entries.size());
      for (const auto& [key, use] : shard.entries) records.emplace_back(key, shard.index_of(use));
    }
    for (const auto& [key, index] : records) visitor(shelf_path(directories[index], key));
  });
}

}  // namespace marblecove::service
