#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/native_path.hpp"

namespace marblecove::service {

// The daemon's one shared table: key → reserved file path, in memory only.
// Split into shards by the key's hash, each under its own reader-writer lock;
// every lock is taken and released inside one member function, and nothing
// hands out a reference into the map. Safe for any number of threads.
class ShelfRegistry {
 public:
  // Enough shards that threads rarely meet: at least four per worker thread.
  static std::size_t default_shard_count();

  explicit ShelfRegistry(std::size_t shard_count = default_shard_count());

  // Records `path` under `key`; gives back the path it replaced, if any.
  std::optional<platform::NativePath> insert(std::string key, platform::NativePath path);

  // A copy of the path recorded under `key`; the key is not copied to look.
  std::optional<platform::NativePath> find(std::string_view key) const;

  // Removes `key` and gives back its path, if it was recorded.
  std::optional<platform::NativePath> remove(std::string_view key);

  // Calls visitor(key, path) for every entry, shard by shard, each shard
  // under its read lock while it is walked: no snapshot, no order. The
  // visitor must not call back into the registry.
  void visit(
      const std::function<void(const std::string&, const platform::NativePath&)>& visitor) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  // Each shard on its own cache lines, so that locks of neighbours do not
  // slow each other down.
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, platform::NativePath, KeyHash, std::equal_to<>> entries;
  };

  Shard& shard_for(std::size_t hash) const;

  std::size_t shard_mask_;
  std::unique_ptr<Shard[]> shards_;
};

// Connection tasks and the main task share the registry through these
// handles; the registry lives as long as any handle.
using RegistryHandle = std::shared_ptr<ShelfRegistry>;

}  // namespace marblecove::service
