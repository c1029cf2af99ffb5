#include "protocol/decode_command.hpp"

namespace marblecove::protocol {

std::expected<Command, DecodeError> decode_command(std::string_view) {
  return std::unexpected(DecodeError{});
}

}  // namespace marblecove::protocol
