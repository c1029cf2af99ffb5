#include "service/shelf_registry.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/native_path.hpp"

namespace marblecove::service {
namespace {

using marblecove::testing::native_path;

using ::testing::UnorderedElementsAre;

std::vector<std::string> keys_of(const ShelfRegistry& registry) {
  std::vector<std::string> keys;
  registry.visit(
      [&](const std::string& key, const std::filesystem::path&) { keys.push_back(key); });
  return keys;
}

TEST(ShelfRegistry, InsertFindRemoveAndVisit) {
  ShelfRegistry registry(4);
  EXPECT_EQ(registry.insert("a", native_path("/tmp/a")), std::nullopt);
  EXPECT_EQ(registry.insert("b", native_path("/tmp/b")), std::nullopt);
  EXPECT_EQ(registry.find("a"), std::filesystem::path("/tmp/a"));
  EXPECT_EQ(registry.find("A"), std::nullopt) << "keys compare exactly";
  EXPECT_THAT(keys_of(registry), UnorderedElementsAre("a", "b"));

  EXPECT_EQ(registry.remove("a"), std::filesystem::path("/tmp/a"));
  EXPECT_EQ(registry.remove("a"), std::nullopt);
  EXPECT_EQ(registry.find("a"), std::nullopt);
  EXPECT_THAT(keys_of(registry), UnorderedElementsAre("b"));
}

TEST(ShelfRegistry, InsertUnderAnExistingKeyReplacesAndReturnsTheOldPath) {
  ShelfRegistry registry;
  registry.insert("k", native_path("/tmp/old"));
  EXPECT_EQ(registry.insert("k", native_path("/tmp/new")), std::filesystem::path("/tmp/old"));
  EXPECT_EQ(registry.find("k"), std::filesystem::path("/tmp/new"));
  EXPECT_THAT(keys_of(registry), UnorderedElementsAre("k"));
}

TEST(ShelfRegistry, KeysWithNulAndEmptyKeyAreDistinct) {
  ShelfRegistry registry;
  registry.insert(std::string("a\0b", 3), native_path("/tmp/nul"));
  registry.insert("", native_path("/tmp/empty"));
  EXPECT_EQ(registry.find(std::string_view("a\0b", 3)), std::filesystem::path("/tmp/nul"));
  EXPECT_EQ(registry.find("a"), std::nullopt);
  EXPECT_EQ(registry.find(""), std::filesystem::path("/tmp/empty"));
}

// Many threads insert, look up and remove disjoint and shared keys at once;
// afterwards exactly the kept keys remain, and every shared key was removed
// by exactly one thread.
TEST(ShelfRegistry, ConcurrentUseLosesNothing) {
  ShelfRegistry registry(8);
  constexpr int threads = 8;
  constexpr int per_thread = 2000;
  for (int i = 0; i < per_thread; ++i)
    registry.insert("shared-" + std::to_string(i), native_path("/tmp/s"));

  std::atomic<int> shared_removals = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string key = fmt::format("t{}-{}", t, i);
        registry.insert(key, native_path("/tmp/" + key));
        EXPECT_EQ(registry.find(key), std::filesystem::path("/tmp/" + key));
        if (i % 2 == 1) {
          EXPECT_TRUE(registry.remove(key));
        }
        if (registry.remove("shared-" + std::to_string(i))) ++shared_removals;
      }
    });
  }
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(shared_removals.load(), per_thread);
  const auto keys = keys_of(registry);
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(threads * per_thread / 2));
  for (const auto& key : keys) {
    const int index = std::stoi(key.substr(key.find('-') + 1));
    EXPECT_EQ(index % 2, 0) << key;
  }
}

}  // namespace
}  // namespace marblecove::service
