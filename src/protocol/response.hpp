#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marblecove::protocol {

enum class ResponseStatus : std::uint8_t { Ok, Error };

// A file-system path in the system's own form (bytes on Linux, UTF-16 on
// Windows), not text.
using NativePath = std::filesystem::path::string_type;

// One reply. Every member is always written on the wire, absent ones as null,
// in the order declared here.
struct Response {
  ResponseStatus status = ResponseStatus::Ok;
  std::optional<std::string> message;
  std::optional<NativePath> path;
  std::optional<std::vector<std::string>> keys;

  friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace marblecove::protocol
