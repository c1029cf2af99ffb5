#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marblecove::bench {

enum class TestKind { Ping, Reserve, Get, List, Delete, Mixed, Line };

std::string_view test_name(TestKind kind);

struct BenchOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 56789;
  std::size_t connections = 50;
  std::size_t pipeline = 1;
  std::size_t requests = 100'000;                     // with -n, or by default
  std::optional<std::chrono::milliseconds> duration;  // with -d: run this long instead
  std::vector<TestKind> tests{TestKind::Ping};
  std::string line;             // --line, escapes resolved, ends with a line feed
  std::size_t reply_lines = 1;  // lines that make up one reply to --line
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(5);  // --timeout
  std::size_t threads = 1;
  bool reconnect = false;  // --reconnect: each request on a connection of its own
  bool keep = false;       // --keep: leave the keys the run reserved recorded
  bool csv = false;
  bool help = false;
  bool version = false;
};

struct OptionError {
  std::string message;
};

// Reads the arguments after the program name. --line replaces -t with the one
// test "line"; \r, \n, \t and \\ in its text are resolved, and a line feed is
// added when the text does not end with one. --reconnect takes -P 1 only.
std::expected<BenchOptions, OptionError> parse_bench_options(
    std::span<const std::string_view> arguments);

std::string_view bench_usage_text();

}  // namespace marblecove::bench
