#include "service/shelf_key.hpp"

#include <array>
#include <cstddef>

#include "platform/random_bytes.hpp"

namespace marblecove::service {

std::expected<std::string, platform::OsError> make_shelf_key() {
  std::array<std::byte, 16> bytes;
  if (auto filled = platform::fill_random_bytes(bytes); !filled) {
    return std::unexpected(filled.error());
  }
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC variant

  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string key(36, '-');
  std::size_t out = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++out;  // leave the hyphen
    const auto byte = std::to_integer<unsigned>(bytes[i]);
    key[out++] = hex_digits[byte >> 4];
    key[out++] = hex_digits[byte & 0xF];
  }
  return key;
}

}  // namespace marblecove::service
