#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_path.hpp"

namespace marblecove::protocol {

enum class ResponseStatus : std::uint8_t { Ok, Error };

using platform::NativePath;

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
