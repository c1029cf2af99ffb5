#pragma once

#include <absl/container/flat_hash_map.h>

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_path.hpp"
#include "service/shelf_key.hpp"

namespace marblecove::service {

// The daemon's one shared table: key → reserved file path, in memory only.
// Split into shards by the key's hash, each under its own lock; every lock
// is taken and released inside one member function, and nothing hands out a
// reference into the map. Safe for any number of threads. A plain mutex,
// not a reader-writer lock: with thousands of shards two threads rarely
// want the same one at once, and a reader-writer lock costs a reservation
// more atomic work on the shard's line than the sharing would ever save.
//
// A record is small because a million of them must fit easily: the key as
// its 16 bytes, and a pointer to its directory, which its shard keeps once
// with a count of the records that name it (nearly always the one
// temporary directory); the file name follows from the key (shelf_path).
// Counting in the shard, under the lock an insert holds anyway, costs no
// memory access of its own: a reference count on a shared directory would
// be one more cache line, missed, and one more atomic operation, on every
// insert.
//
// Each shard's table keeps its records in one flat array (open addressing):
// a registry of millions of records is mostly cache misses, and an insert
// or a look-up there touches one or two cache lines, where a table with a
// node per record follows a bucket, the node before and the node itself.
class ShelfRegistry {
 public:
  // Enough shards that threads rarely meet, and that no shard's table is
  // large. A table grows by doubling in one step under its shard's
  // lock, copying every record into fresh memory (each new page a fault,
  // 15 µs or more on a virtual machine that hands freed memory back to its
  // host): with 4,096 shards a shard of a registry of 2 million records
  // holds about 500 of them, and its doubling takes its callers well under
  // a millisecond where a quarter of the registry took over 100 ms. Since
  // the shards fill evenly their doublings fall close together, but spread
  // over a tenth of the inserts or more rather than one. The shards
  // themselves take 512 KiB.
  static constexpr std::size_t default_shard_count() { return 4096; }

  explicit ShelfRegistry(std::size_t shard_count = default_shard_count());

  // Records the file of `key` in `directory`, in place of any file recorded
  // under the same key before.
  void insert(const ShelfKey& key, const platform::NativePath& directory);

  // Starts loading the cache lines that an insert or look-up of `key` will
  // touch, and returns without waiting for them. In a registry of millions
  // of records those lines are nearly always a miss to main memory; issued
  // early, the miss overlaps with the work before the insert.
  void prefetch(const ShelfKey& key) const;

  // A copy of the path recorded under the key whose text form is `key`. Text
  // that is not the text form of a key is never found.
  std::optional<platform::NativePath> find(std::string_view key) const;

  // Removes the key whose text form is `key` and gives back its path, if it
  // was recorded.
  std::optional<platform::NativePath> remove(std::string_view key);

  // Calls visitor(key text, path) for every entry, shard by shard, each shard
  // under its lock while it is walked: no snapshot, no order. The
  // visitor must not call back into the registry.
  void visit(
      const std::function<void(const std::string&, const platform::NativePath&)>& visitor) const;

  // Calls visitor(path) for every entry, shard by shard: a shard's records
  // are copied under its lock and visited after the lock is given
  // back, so the visitor may block (delete a file, write a line) without
  // stalling the shard's writers. No snapshot, no order.
  void visit_paths(const std::function<void(const platform::NativePath&)>& visitor) const;

 private:
  struct KeyHash {
    std::size_t operator()(const ShelfKey& key) const noexcept { return key.hash(); }
  };
  // A directory that records of a shard name, and how many do.
  struct DirectoryUse {
    platform::NativePath path;
    std::size_t records = 0;
  };

  // Each shard on its own cache lines, so that locks of neighbours do not
  // slow each other down.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    absl::flat_hash_map<ShelfKey, DirectoryUse*, KeyHash> entries;
    // The directory of nearly every record, on the shard's own lines; kept
    // (its records at 0) when the last record naming it goes.
    DirectoryUse usual;
    // Any others, each while a record names it: the temporary directory
    // changed while the daemon ran.
    std::vector<std::unique_ptr<DirectoryUse>> others;

    // The directory `path`, to be counted by a record about to name it.
    DirectoryUse& use(const platform::NativePath& path);
    // One record less names `use`; a directory of `others` that none names
    // any more is moved to `freed`, to be freed once the lock is given back.
    void release(DirectoryUse& use, std::unique_ptr<DirectoryUse>& freed);
    // The index of `use` in the list that copy_directories() makes.
    std::size_t index_of(const DirectoryUse* use) const;
    std::vector<platform::NativePath> copy_directories() const;
  };

  Shard& shard_for(std::size_t hash) const;
  // Calls walk(shard) for each shard that holds records, in index order.
  template <typename Walk>
  void for_each_occupied_shard(Walk walk) const;
  // Sets or clears the shard's bit in occupied_; under its lock, when
  // its table has just gone from empty to not, or back.
  void mark_occupied(const Shard& shard, bool occupied);

  std::size_t shard_mask_;
  std::unique_ptr<Shard[]> shards_;
  // One bit per shard, set while it holds records, read without any lock: a
  // walk passes over the empty shards without taking their locks or touching
  // their cache lines, so a walk of a small registry costs a few loads
  // rather than thousands of lock round trips. A bit changes only when its
  // shard goes from empty to not or back, so writers rarely meet here.
  std::unique_ptr<std::atomic<std::uint64_t>[]> occupied_;
};

// Connection tasks and the main task share the registry through these
// handles; the registry lives as long as any handle.
using RegistryHandle = std::shared_ptr<ShelfRegistry>;

}  // namespace marblecove::service
