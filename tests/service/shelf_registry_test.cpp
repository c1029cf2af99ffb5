#include "service/shelf_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/native_path.hpp"

namespace marblecove::service {
namespace {

using marblecove::testing::native_path;
using ::testing::UnorderedElementsAre;

// A distinct key for each number, in the daemon's key form.
ShelfKey numbered_key(std::uint64_t number) {
  ShelfKey::Bytes bytes{};
  // Spread the number over both halves so that shards and buckets differ.
  const std::uint64_t spread = number * 0x9E3779B97F4A7C15u;
  std::memcpy(bytes.data(), &spread, sizeof spread);
  std::memcpy(bytes.data() + sizeof spread, &number, sizeof number);
  return ShelfKey(bytes);
}

platform::NativePath path_of(std::string_view directory, const ShelfKey& key) {
  return platform::join_path(native_path(directory), "marblecove_" + key.text());
}

std::vector<std::string> keys_of(const ShelfRegistry& registry) {
  std::vector<std::string> keys;
  registry.visit([&](const std::string& key, const platform::NativePath&) { keys.push_back(key); });
  return keys;
}

TEST(ShelfRegistry, InsertFindRemoveAndVisit) {
  ShelfRegistry registry(4);
  const ShelfKey a = numbered_key(1);
  const ShelfKey b = numbered_key(2);
  registry.insert(a, native_path("/tmp"));
  registry.insert(b, native_path("/tmp"));
  EXPECT_EQ(registry.find(a.text()), path_of("/tmp", a));
  EXPECT_THAT(keys_of(registry), UnorderedElementsAre(a.text(), b.text()));

  EXPECT_EQ(registry.remove(a.text()), path_of("/tmp", a));
  EXPECT_EQ(registry.remove(a.text()), std::nullopt);
  EXPECT_EQ(registry.find(a.text()), std::nullopt);
  EXPECT_THAT(keys_of(registry), UnorderedElementsAre(b.text()));

  std::vector<platform::NativePath> paths;
  registry.visit(
      [&](const std::string&, const platform::NativePath& path) { paths.push_back(path); });
  EXPECT_THAT(paths, UnorderedElementsAre(path_of("/tmp", b)));
}

// The walks pass over the shards that are empty: as shards empty and fill
// again, in registries whose shards span one or several 64-shard words,
// every walk still finds exactly the records there are.
TEST(ShelfRegistry, WalksFindEveryRecordAsShardsEmptyAndFillAgain) {
  for (const std::size_t shards : {1, 3, 64, 130, 4096}) {
    SCOPED_TRACE(shards);
    ShelfRegistry registry(shards);
    std::set<std::string> expected;
    const auto check = [&] {
      const std::vector<std::string> keys = keys_of(registry);
      EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
      EXPECT_EQ(keys.size(), expected.size());
      std::size_t paths = 0;
      registry.visit_paths([&](const platform::NativePath&) { ++paths; });
      EXPECT_EQ(paths, expected.size());
    };
    check();
    for (std::uint64_t i = 0; i < 300; ++i) {
      registry.insert(numbered_key(i), native_path("/d"));
      expected.insert(numbered_key(i).text());
    }
    check();
    // Every other record goes, then all of them: shards empty one by one.
    for (std::uint64_t i = 0; i < 300; i += 2) {
      ASSERT_TRUE(registry.remove(numbered_key(i).text()));
      expected.erase(numbered_key(i).text());
    }
    check();
    for (std::uint64_t i = 1; i < 300; i += 2) {
      ASSERT_TRUE(registry.remove(numbered_key(i).text()));
      expected.erase(numbered_key(i).text());
    }
    check();
    for (std::uint64_t i = 1000; i < 1005; ++i) {
      registry.insert(numbered_key(i), native_path("/d"));
      expected.insert(numbered_key(i).text());
    }
    check();
  }
}

TEST(ShelfRegistry, InsertUnderAnExistingKeyReplacesTheOldPath) {
  ShelfRegistry registry;
  const ShelfKey key = numbered_key(7);
  registry.insert(key, native_path("/tmp/old"));
  registry.insert(key, native_path("/tmp/new"));
  EXPECT_EQ(registry.find(key.text()), path_of("/tmp/new", key));
  EXPECT_THAT(keys_of(registry), UnorderedElementsAre(key.text()));
}

// The clean-up deletes files and writes log lines while it walks: the walk
// must hold no lock meanwhile, or a writer to the same shard (here the
// visitor itself, on a one-shard registry) would wait for it.
TEST(ShelfRegistry, VisitingPathsHoldsNoLockWhileTheVisitorRuns) {
  ShelfRegistry registry(1);
  for (std::uint64_t i = 0; i < 3; ++i) registry.insert(numbered_key(i), native_path("/tmp"));
  std::vector<platform::NativePath> paths;
  registry.visit_paths([&](const platform::NativePath& path) {
    paths.push_back(path);
    registry.insert(numbered_key(100 + paths.size()), native_path("/tmp"));
    registry.remove(numbered_key(paths.size() - 1).text());
  });
  EXPECT_THAT(paths, UnorderedElementsAre(path_of("/tmp", numbered_key(0)),
                                          path_of("/tmp", numbered_key(1)),
                                          path_of("/tmp", numbered_key(2))));
  EXPECT_EQ(keys_of(registry).size(), 3u);
}

// Text that is not exactly a key's text form finds nothing and removes
// nothing, even when it names a recorded key in another spelling.
TEST(ShelfRegistry, TextThatIsNotAKeysFormIsNeverFound) {
  ShelfRegistry registry;
  const ShelfKey key = ShelfKey::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  registry.insert(key, native_path("/tmp"));
  const std::string_view others[] = {
      "",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "0f8fad5bd9cb469fa16570867728950e",
      "0f8fad5b-d9cb-469f-a165-70867728950e ",
      "0f8fad5b-d9cb-469f-a165-70867728950",
      "0f8fad5b-d9cb-469f-a165_70867728950e",
      "0f8fad5b-d9cb-469f-a165-70867728950g",
      std::string_view("0f8fad5b-d9cb-469f-a165-70867728950\0", 36),
  };
  for (std::string_view other : others) {
    EXPECT_EQ(registry.find(other), std::nullopt) << other;
    EXPECT_EQ(registry.remove(other), std::nullopt) << other;
  }
  EXPECT_EQ(registry.find("0f8fad5b-d9cb-469f-a165-70867728950e"), path_of("/tmp", key));
}

// Records share their directory; records in different directories, inserted
// alternately into the same shards, each keep their own.
TEST(ShelfRegistry, EachRecordKeepsItsOwnDirectory) {
  ShelfRegistry registry(1);
  const char* const directories[] = {"/tmp", "/var/tmp/", "/tmp/other"};
  for (std::uint64_t i = 0; i < 30; ++i)
    registry.insert(numbered_key(i), native_path(directories[i % 3]));
  for (std::uint64_t i = 0; i < 30; ++i) {
    EXPECT_EQ(registry.find(numbered_key(i).text()), path_of(directories[i % 3], numbered_key(i)))
        << i;
  }
  for (std::uint64_t i = 0; i < 30; i += 2) registry.remove(numbered_key(i).text());
  EXPECT_EQ(registry.find(numbered_key(29).text()), path_of("/tmp/other", numbered_key(29)));

  // Every record of "/tmp" and "/tmp/other" goes, then records come in a
  // fourth directory and replace some of "/var/tmp/": what each names is
  // still its own, by look-up and by walk.
  std::map<std::string, platform::NativePath> expected;
  for (std::uint64_t i = 1; i < 30; i += 2) {
    if (i % 3 == 1) {
      expected[numbered_key(i).text()] = path_of("/var/tmp/", numbered_key(i));
    } else {
      registry.remove(numbered_key(i).text());
    }
  }
  for (std::uint64_t i = 30; i < 40; ++i) {
    registry.insert(numbered_key(i), native_path("/srv"));
    expected[numbered_key(i).text()] = path_of("/srv", numbered_key(i));
  }
  for (std::uint64_t i : {1, 7}) {
    registry.insert(numbered_key(i), native_path("/srv"));
    expected[numbered_key(i).text()] = path_of("/srv", numbered_key(i));
  }
  std::map<std::string, platform::NativePath> found;
  registry.visit([&](const std::string& key, const platform::NativePath& path) { found[key] = path; });
  EXPECT_EQ(found, expected);
  for (const auto& [key, path] : expected) EXPECT_EQ(registry.find(key), path) << key;
  std::set<platform::NativePath> walked;
  registry.visit_paths([&](const platform::NativePath& path) { walked.insert(path); });
  std::set<platform::NativePath> expected_paths;
  for (const auto& [key, path] : expected) expected_paths.insert(path);
  EXPECT_EQ(walked, expected_paths);
}

// Many threads insert, look up and remove disjoint and shared keys at once;
// afterwards exactly the kept keys remain, and every shared key was removed
// by exactly one thread.
TEST(ShelfRegistry, ConcurrentUseLosesNothing) {
  ShelfRegistry registry(8);
  constexpr std::uint64_t threads = 8;
  constexpr std::uint64_t per_thread = 2000;
  constexpr std::uint64_t shared_base = 1'000'000;
  for (std::uint64_t i = 0; i < per_thread; ++i)
    registry.insert(numbered_key(shared_base + i), native_path("/tmp"));

  std::atomic<std::uint64_t> shared_removals = 0;
  std::vector<std::thread> workers;
  for (std::uint64_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string directory = "/tmp/t" + std::to_string(t);
      for (std::uint64_t i = 0; i < per_thread; ++i) {
        const ShelfKey key = numbered_key(t * per_thread + i);
        registry.insert(key, native_path(directory));
        EXPECT_EQ(registry.find(key.text()), path_of(directory, key));
        if (i % 2 == 1) {
          EXPECT_TRUE(registry.remove(key.text()));
        }
        if (registry.remove(numbered_key(shared_base + i).text())) ++shared_removals;
      }
    });
  }
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(shared_removals.load(), per_thread);
  std::vector<std::string> expected;
  for (std::uint64_t n = 0; n < threads * per_thread; n += 2)
    expected.push_back(numbered_key(n).text());
  EXPECT_THAT(keys_of(registry), ::testing::UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace marblecove::service
