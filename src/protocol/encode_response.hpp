#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/response.hpp"

namespace marblecove::protocol {

struct EncodeError {
  std::string_view message;  // "path contains invalid UTF-8 characters"
};

// Appends the compact JSON text of `response` to `out`, without a line
// terminator: {"status":..,"message":..,"path":..,"keys":..}. On failure `out`
// is left exactly as it was, so a buffer that already holds earlier replies
// keeps them intact.
std::expected<void, EncodeError> encode_response(const Response& response, std::string& out);

}  // namespace marblecove::protocol
