#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "protocol/command.hpp"

namespace marblecove::protocol {

// Why a line is not a command. Nobody acts on the details; they help tests
// and debugging.
struct DecodeError {
  std::size_t offset = 0;  // of the first offending byte
};

// Decodes one command line (already trimmed of surrounding white space) under
// the strict rules of the wire protocol: exactly one object or two-element
// array, JSON white space only, no duplicate "action" or "key", other members
// skipped without recursion at any depth. Reads only `text`; never returns a
// partial command.
std::expected<Command, DecodeError> decode_command(std::string_view text);

}  // namespace marblecove::protocol
