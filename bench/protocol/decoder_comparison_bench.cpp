// decode_command beside a general-purpose JSON library parsing the same
// lines into a document and reading the same two members, in one run. The
// library does not apply the command rules (duplicate members, the array
// and one-member-object forms, the white-space set), so it does less than
// decode_command; the figure shows what a tree costs.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/decode_command.hpp"

namespace {

constexpr std::string_view ping = R"({"action":"Ping"})";
constexpr std::string_view get_path =
    R"({"action":"GetPath","key":"3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b"})";
constexpr std::string_view skipped =
    R"({"id":17,"action":"Ping","meta":{"client":"viewer","tags":["a","b"]}})";

void own_decoder(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto command = marblecove::protocol::decode_command(line);
    benchmark::DoNotOptimize(command);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void json_library(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto document = nlohmann::json::parse(line, nullptr, false);
    std::string action;
    std::optional<std::string> key;
    if (document.is_object()) {
      if (auto found = document.find("action"); found != document.end() && found->is_string()) {
        action = found->get<std::string>();
      }
      if (auto found = document.find("key"); found != document.end() && found->is_string()) {
        key = found->get<std::string>();
      }
    }
    benchmark::DoNotOptimize(action);
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

BENCHMARK_CAPTURE(own_decoder, ping, ping);
BENCHMARK_CAPTURE(json_library, ping, ping);
BENCHMARK_CAPTURE(own_decoder, get_path, get_path);
BENCHMARK_CAPTURE(json_library, get_path, get_path);
BENCHMARK_CAPTURE(own_decoder, skipped_member, skipped);
BENCHMARK_CAPTURE(json_library, skipped_member, skipped);

}  // namespace

BENCHMARK_MAIN();
