#pragma once

#include <expected>
#include <string>

#include "protocol/command.hpp"
#include "protocol/encode_response.hpp"

namespace marblecove::protocol {

// Appends the compact JSON text of `command` to `out`, without a line
// terminator, in the object form that decode_command reads back:
// {"action":"Ping"} or {"action":"GetPath","key":"..."}; an absent key is
// left out. Fails with "key contains invalid UTF-8 characters" when the key is
// not UTF-8 (the daemon would close the connection on such a line); `out` is
// then left exactly as it was.
std::expected<void, EncodeError> encode_command(const Command& command, std::string& out);

}  // namespace marblecove::protocol
