#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace marblecove::bench {

// Reserves `count` names on the daemon over one connection (pipelined) and
// returns their keys, for the get test to look up. Fails when the replies
// are not all in within `timeout`; the error is a line of text for the user.
std::expected<std::vector<std::string>, std::string> reserve_keys(
    const std::string& host, std::uint16_t port, std::size_t count,
    std::chrono::milliseconds timeout);

// Deletes `keys` again, so that a benchmark leaves the daemon as it found it.
std::expected<void, std::string> delete_keys(const std::string& host, std::uint16_t port,
                                             const std::vector<std::string>& keys,
                                             std::chrono::milliseconds timeout);

}  // namespace marblecove::bench
