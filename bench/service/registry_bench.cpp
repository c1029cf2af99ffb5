// The shelf registry under contention: look-ups, and a mix of inserts, look-ups
// and removals, from 1 to 8 threads on one shared registry.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "service/shelf_registry.hpp"

namespace {

using marblecove::service::ShelfRegistry;

constexpr int recorded_keys = 10'000;

std::vector<std::string> make_keys(int count, std::string_view prefix) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    keys.push_back(std::string(prefix) + "-3f1c2a9e-8b4d-4e6f-9a0b-" + std::to_string(100000 + i));
  }
  return keys;
}

ShelfRegistry& shared_registry() {
  static ShelfRegistry registry = [] {
    ShelfRegistry filled;
    for (const std::string& key : make_keys(recorded_keys, "recorded")) {
      filled.insert(key, "/tmp/marblecove_" + key);
    }
    return filled;
  }();
  return registry;
}

const std::vector<std::string>& recorded() {
  static const std::vector<std::string> keys = make_keys(recorded_keys, "recorded");
  return keys;
}

void lookups(benchmark::State& state) {
  ShelfRegistry& registry = shared_registry();
  const auto& keys = recorded();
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
  const auto keys = make_keys(1024, "thread" + std::to_string(state.thread_index()));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ % keys.size()];
    registry.insert(key, "/tmp/marblecove_x");
    benchmark::DoNotOptimize(registry.find(key));
    benchmark::DoNotOptimize(registry.remove(key));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(insert_find_remove)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
