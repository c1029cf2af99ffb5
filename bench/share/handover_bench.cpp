// The wake-up of a reader waiting for a sealed file, beside a pipe's.
//
//   handover_bench ROUNDS   prints one line per hand-over:
//                           "seal NANOSECONDS" or "pipe NANOSECONDS"
//
// The process forks: the parent is the producer, the child the consumer,
// each with its own connection to the daemon. In a seal round the producer
// creates a 4 KiB region, hands the key over, waits until the consumer is
// about to call open_shared(key, wait) and a little more (so that the
// consumer is asleep on its watch), then takes the time and seals; the
// consumer takes the time when open_shared returns. In a pipe round the
// consumer sleeps in read() on a pipe and the producer writes one byte: the
// machine's limit for an event-driven wake-up between two processes. The
// two kinds alternate. Times are CLOCK_MONOTONIC, system-wide on Linux.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/client.hpp"

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote <= 0) std::exit(3);
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

void read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) std::exit(3);
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
}

[[noreturn]] void die(const marblecove::ClientError& error) {
  std::fprintf(stderr, "handover_bench: %s\n", describe(error).c_str());
  std::exit(1);
}

constexpr std::size_t key_length = 36;
// Long enough for the consumer's GetPath and watch to be in place.
constexpr auto settle = std::chrono::milliseconds(2);

void consume(int from_producer, int to_producer, int rounds) {
  auto client = marblecove::Client::connect();
  if (!client) die(client.error());
  for (int round = 0; round < rounds; ++round) {
    char kind = 0;
    read_all(from_producer, &kind, 1);
    if (kind == 's') {
      char key[key_length];
      read_all(from_producer, key, key_length);
      write_all(to_producer, "w", 1);
      auto region =
          client->open_shared(std::string_view(key, key_length), std::chrono::seconds(10));
      const std::int64_t woke = now_ns();
      if (!region) die(region.error());
      if (std::to_integer<int>(region->bytes()[0]) != 7) std::exit(4);  // a whole, sealed file
      write_all(to_producer, &woke, sizeof woke);
    } else {
      write_all(to_producer, "w", 1);
      char byte = 0;
      read_all(from_producer, &byte, 1);  // asleep in read() until the producer writes
      const std::int64_t woke = now_ns();
      write_all(to_producer, &woke, sizeof woke);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return 3;
  const pid_t child = ::fork();
  if (child < 0) return 3;
  if (child == 0) {
    ::close(down[1]);
    ::close(up[0]);
    consume(down[0], up[1], 2 * rounds);
    std::_Exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  auto client = marblecove::Client::connect();
  if (!client) die(client.error());
  for (int round = 0; round < 2 * rounds; ++round) {
    const bool seal = round % 2 == 0;
    char ready = 0;
    std::int64_t started = 0;
    std::int64_t woke = 0;
    if (seal) {
      auto region = client->create_shared(4096);
      if (!region) die(region.error());
      std::memset(region->bytes().data(), 7, region->size());
      write_all(down[1], "s", 1);
      write_all(down[1], region->key().data(), key_length);
      read_all(up[0], &ready, 1);
      std::this_thread::sleep_for(settle);
      started = now_ns();
      if (auto sealed = region->seal(); !sealed) die(sealed.error());
      read_all(up[0], &woke, sizeof woke);
      (void)client->delete_key(region->key());
    } else {
      write_all(down[1], "p", 1);
      read_all(up[0], &ready, 1);
      std::this_thread::sleep_for(settle);
      started = now_ns();
      write_all(down[1], "x", 1);
      read_all(up[0], &woke, sizeof woke);
    }
    std::printf("%s %lld\n", seal ? "seal" : "pipe", static_cast<long long>(woke - started));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}
