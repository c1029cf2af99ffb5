#pragma once

#include <expected>
#include <string_view>

#include "protocol/decode_command.hpp"
#include "protocol/response.hpp"

namespace marblecove::protocol {

// Decodes one reply line (without its line feed; surrounding JSON white space
// is allowed) into the record that encode_response wrote. The text must be
// one object holding each of "status" ("Ok" or "Error"), "message" (string
// or null), "path" (string or null) and "keys" (array of strings, or null)
// exactly once, in any order; other members are skipped, as decode_command
// skips them. Strings follow the same strict JSON rules as the command
// decoder. Never returns a partial record.
std::expected<Response, DecodeError> decode_response(std::string_view text);

}  // namespace marblecove::protocol
