// The shelf registry under contention: look-ups, and a mix of inserts, look-ups
// and removals, from 1 to 8 threads on one shared registry.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "service/shelf_registry.hpp"

namespace {

using marblecove::service::make_shelf_key;
using marblecove::service::ShelfKey;
using marblecove::service::ShelfRegistry;

constexpr int recorded_keys = 10'000;

std::vector<ShelfKey> make_keys(int count) {
  std::vector<ShelfKey> keys;
  for (int i = 0; i < count; ++i) keys.push_back(make_shelf_key().value());
  return keys;
}

const std::vector<ShelfKey>& recorded() {
  static const std::vector<ShelfKey> keys = make_keys(recorded_keys);
  return keys;
}

const std::vector<std::string>& recorded_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const ShelfKey& key : recorded()) out.push_back(key.text());
    return out;
  }();
  return texts;
}

ShelfRegistry& shared_registry() {
  static ShelfRegistry registry = [] {
    ShelfRegistry filled;
    for (const ShelfKey& key : recorded()) filled.insert(key, "/tmp");
    return filled;
  }();
  return registry;
}

void lookups(benchmark::State& state) {
  ShelfRegistry& registry = shared_registry();
  const auto& keys = recorded_texts();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    auto path = registry.find(keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(path);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lookups)->ThreadRange(1, 8)->UseRealTime();

// Each thread reserves its own keys, looks each up and removes it: the
// RequestPath, GetPath, Delete cycle of a client.
void insert_find_remove(benchmark::State& state) {
  ShelfRegistry& registry = shared_registry();
  const auto keys = make_keys(1024);
  std::vector<std::string> texts;
  for (const ShelfKey& key : keys) texts.push_back(key.text());
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % keys.size();
    registry.insert(keys[k], "/tmp");
    benchmark::DoNotOptimize(registry.find(texts[k]));
    benchmark::DoNotOptimize(registry.remove(texts[k]));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(insert_find_remove)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
