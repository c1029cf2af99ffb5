#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_client.hpp"

namespace marblecove::stress {

inline constexpr std::string_view ping_line = "{\"action\":\"Ping\"}\n";
inline constexpr std::string_view request_path_line = "{\"action\":\"RequestPath\"}\n";
inline constexpr std::string_view list_keys_line = "{\"action\":\"ListKeys\"}\n";
inline constexpr std::string_view deleted_reply =
    "{\"status\":\"Ok\",\"message\":\"Deleted\",\"path\":null,\"keys\":null}\n";

// Raises this process's open-file limit to allow `wanted` descriptors: the
// soft limit to the hard one, and the hard one too when this process may.
// True when the limit then allows at least `wanted`.
bool raise_descriptor_limit(std::size_t wanted);

// A connection to the daemon on its fixed port, or nothing.
std::optional<testing::TestClient> connect_to_daemon();

std::string get_path_line(std::string_view key);
std::string delete_line(std::string_view key);
// The reply GetPath gives for a recorded key.
std::string path_reply(std::string_view path);

// The key and path of a RequestPath reply; nothing for any other line.
struct Reservation {
  std::string key;
  std::string path;
};
std::optional<Reservation> parse_reservation(std::string_view reply);

// The keys of a ListKeys reply (keys are UUIDs: no escapes); nothing for any
// other line.
std::optional<std::vector<std::string>> parse_keys(std::string_view reply);

// The keys the daemon lists now, asked on a connection of its own; nothing
// when it cannot be reached or the reply is not a key list.
std::optional<std::vector<std::string>> list_recorded_keys();

// The value below which `fraction` of the samples lie; 0 without samples.
double percentile(std::vector<double> samples, double fraction);

double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace marblecove::stress
