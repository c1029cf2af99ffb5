/*
 * Appends a Command to the caller's buffer as one compact JSON object, checking the key's UTF-8
 * before the first append so that a failure has nothing to roll back.
 */
#include "protocol/encode_command.hpp"

#include "protocol/json_string.hpp"
#include "text/utf8.hpp"

namespace marblecove::protocol {

std::expected<void, EncodeError> encode_command(const Command& command, std::string& out) {
  if (command.key && !text::is_valid_utf8(*command.key)) {
    return std::unexpected(EncodeError{"key contains invalid UTF-8 characters"});
  }
  out += R"({"action":")";
  out += action_name(command.action);  // the names need no escape
  out.push_back('"');
  if (command.key) {
    out += R"(,"key":)";
    append_json_string(out, *command.key);
  }
  out.push_back('}');
  return {};
}

}  // namespace marblecove::protocol
