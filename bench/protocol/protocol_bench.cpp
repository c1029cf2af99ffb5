/*
 * Times decode_command and encode_response on fixed inputs, each benchmark reporting bytes per
 * second next to its time. The decode cases feed one constant line per shape the decoder meets,
 * from a bare action to a member it has to skip. The encode cases write constant responses into
 * one reused string, from a short answer to a list of a hundred keys.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decode_command.hpp"
#include "protocol/encode_response.hpp"

namespace {

using marblecove::protocol::decode_command;
using marblecove::protocol::encode_response;
using marblecove::protocol::Response;
using marblecove::protocol::ResponseStatus;

void decode(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto command = decode_command(line);
    benchmark::DoNotOptimize(command);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

BENCHMARK_CAPTURE(decode, ping, std::string_view(R"({"action":"Ping"})"));
BENCHMARK_CAPTURE(
    decode, get_path,
    std::string_view(R"({"action":"GetPath","key":"3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b"})"));
BENCHMARK_CAPTURE(decode, array_form,
                  std::string_view(R"(["GetPath","3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b"])"));
BENCHMARK_CAPTURE(
    decode, action_object,
    std::string_view(R"({"action":{"Delete":null},"key":"3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b"})"));
BENCHMARK_CAPTURE(
    decode, skipped_member,
    std::string_view(R"({"id":17,"action":"Ping","meta":{"client":"viewer","tags":["a","b"]}})"));

void encode(benchmark::State& state, const Response& response) {
  std::string out;
  for (auto _ : state) {
    // Emptied but not freed, so after the first rounds the loop times encoding and not allocation.
    out.clear();
    auto encoded = encode_response(response, out);
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(out.data());
  }
  // Each round writes the same text, so the size left by the last one stands for all.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

std::vector<std::string> hundred_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    // These 33 characters plus three digits make a key of the usual 36; 100 + i runs from 100 to
    // 199, so the length never varies.
    std::string key = "3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5";
    key.append(std::to_string(100 + i));
    keys.push_back(std::move(key));
  }
  return keys;
}

const Response pong{ResponseStatus::Ok, "pong", std::nullopt, std::nullopt};
const Response reserved{ResponseStatus::Ok, "3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b",
                        "/tmp/marblecove_3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b", std::nullopt};
const Response listed{ResponseStatus::Ok, std::nullopt, std::nullopt, hundred_keys()};

BENCHMARK_CAPTURE(encode, pong, pong);
BENCHMARK_CAPTURE(encode, path, reserved);
BENCHMARK_CAPTURE(encode, hundred_keys, listed);

}  // namespace

BENCHMARK_MAIN();
