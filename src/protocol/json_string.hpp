#pragma once

#include <string>
#include <string_view>

namespace marblecove::protocol {

// Appends `text` as a JSON string: quotation mark and reverse solidus escaped,
// \b \t \n \f \r for those controls, \u00xx (lower-case hex) for the other
// bytes below 0x20, every other byte copied. Runs without escapes are copied
// in one piece.
void append_json_string(std::string& out, std::string_view text);

}  // namespace marblecove::protocol
