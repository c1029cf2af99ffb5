// share_exchange: one side of the exchange that `make bench-share` times
// (scripts/bench-share). Every figure is a time stamp of the steady clock,
// which on Linux is the system-wide monotonic clock, so that stamps taken in
// two processes can be subtracted.
//
//   share_exchange limit N     fills and sums N bytes of fresh memory of its own
//   share_exchange limit-huge N  the same in memory that asks for 2 MiB pages
//   share_exchange produce N   create_shared(N), fills it, prints "KEY START_NS",
//                              then waits for its standard input to end
//   share_exchange consume     reads a KEY line, open_shared(KEY), sums every
//                              64-bit word, prints "END_NS SUM ANON_GROWTH_KIB"
//
// The words are all `pattern`; the consumer's sum is checked by the script.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <span>
#include <string>

#include "client/client.hpp"
#include "platform/huge_pages.hpp"

namespace {

constexpr std::uint64_t pattern = 0x0101010101010101;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::span<std::uint64_t> words_of(std::span<std::byte> bytes) {
  return {reinterpret_cast<std::uint64_t*>(bytes.data()), bytes.size() / sizeof(std::uint64_t)};
}

std::uint64_t sum(std::span<const std::uint64_t> words) {
  return std::accumulate(words.begin(), words.end(), std::uint64_t{0});
}

// Anonymous resident memory of this process (RssAnon), in KiB: a copy of
// the data would show here, the shared file's pages do not.
long anonymous_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  }
  return -1;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "share_exchange: %s\n", what.c_str());
  return 1;
}

int fill_and_sum(std::span<std::uint64_t> words, long long start) {
  std::fill(words.begin(), words.end(), pattern);
  const std::uint64_t total = sum(words);
  std::printf("%lld %llu\n", now_ns() - start, static_cast<unsigned long long>(total));
  return 0;
}

int limit(std::size_t size) {
  const long long start = now_ns();
  auto words = std::make_unique_for_overwrite<std::uint64_t[]>(size / sizeof(std::uint64_t));
  return fill_and_sum({words.get(), size / sizeof(std::uint64_t)}, start);
}

// Fresh memory aligned to a huge page and advised to use them, as a huge-page
// tmpfs gives the exchange: the limit to hold that exchange against.
int limit_huge(std::size_t size) {
  const long long start = now_ns();
  constexpr std::size_t huge = marblecove::platform::huge_page_size;
  const std::size_t rounded = (size + huge - 1) / huge * huge;
  const std::unique_ptr<void, decltype(&std::free)> memory(std::aligned_alloc(huge, rounded),
                                                           &std::free);
  if (!memory) return fail("out of memory");
  marblecove::platform::advise_huge_pages(static_cast<std::byte*>(memory.get()), rounded);
  return fill_and_sum({static_cast<std::uint64_t*>(memory.get()), size / sizeof(std::uint64_t)},
                      start);
}

int produce(std::size_t size) {
  const long long start = now_ns();
  auto client = marblecove::Client::connect();
  if (!client) return fail(describe(client.error()));
  auto region = client->create_shared(size);
  if (!region) return fail(describe(region.error()));
  const auto words = words_of(region->bytes());
  std::fill(words.begin(), words.end(), pattern);
  std::printf("%s %lld\n", region->key().c_str(), start);
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int consume() {
  auto client = marblecove::Client::connect();
  if (!client) return fail(describe(client.error()));
  std::string key;
  if (!std::getline(std::cin, key)) return fail("no key on standard input");
  const long anonymous_before = anonymous_kib();
  auto region = client->open_shared(key);
  if (!region) return fail(describe(region.error()));
  const std::uint64_t total = sum(words_of(region->bytes()));
  const long long end = now_ns();
  std::printf("%lld %llu %ld\n", end, static_cast<unsigned long long>(total),
              anonymous_kib() - anonymous_before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::size_t size = argc > 2 ? std::stoull(argv[2]) : 0;
  if (mode == "limit" && argc == 3) return limit(size);
  if (mode == "limit-huge" && argc == 3) return limit_huge(size);
  if (mode == "produce" && argc == 3) return produce(size);
  if (mode == "consume" && argc == 2) return consume();
  return fail("usage: share_exchange limit N | limit-huge N | produce N | consume");
}
