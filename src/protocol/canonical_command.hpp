#pragma once

#include <optional>
#include <string_view>

#include "protocol/command.hpp"

namespace marblecove::protocol {

// The command on a line written byte for byte as encode_command writes it,
// followed by "\n", "\r\n" or nothing: {"action":"<name>"} or
// {"action":"<name>","key":"<key>"} with a key of printable ASCII other
// than the quotation mark and the backslash. Such a line is ASCII, starts
// with '{' and has no white space around it, so it passes every check a line
// goes through, and decode_command gives the same command for it. Nothing for
// any other line: the caller checks and decodes that one in full. Nearly
// every line clients send has this form, and matching its bytes costs a few
// compares where the full path walks each byte several times.
std::optional<Command> decode_canonical_command(std::string_view line);

}  // namespace marblecove::protocol
