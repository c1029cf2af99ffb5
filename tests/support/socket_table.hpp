#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace marblecove::testing {

// Bytes that the loopback connection's end at `local_port`, whose other end
// is at `remote_port`, has received and its program not read yet, from the
// system's socket table (of this network namespace); nothing when not found.
inline std::optional<unsigned long> unread_bytes(std::uint16_t local_port,
                                                 std::uint16_t remote_port) {
  char local[32];
  char remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", local_port);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", remote_port);
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (local_address == local && remote_address == remote) {
      return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

}  // namespace marblecove::testing
