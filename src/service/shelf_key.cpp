#include "service/shelf_key.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "platform/random_bytes.hpp"

namespace marblecove::service {

namespace {

// Random bytes fetched from the system in blocks, 16 handed out per key and
// never reused: one system call serves 256 keys instead of one. Each thread
// has its own block, so no lock is needed.
class RandomBlock {
 public:
  std::expected<void, platform::OsError> take(std::span<std::byte> out) {
    if (used_ + out.size() > bytes_.size()) {
      if (auto filled = platform::fill_random_bytes(bytes_); !filled) return filled;
      used_ = 0;
    }
    std::memcpy(out.data(), bytes_.data() + used_, out.size());
    used_ += out.size();
    return {};
  }

 private:
  std::array<std::byte, 4096> bytes_{};
  std::size_t used_ = bytes_.size();
};

}  // namespace

std::expected<std::string, platform::OsError> make_shelf_key() {
  thread_local RandomBlock random;
  std::array<std::byte, 16> bytes;
  if (auto taken = random.take(bytes); !taken) return std::unexpected(taken.error());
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
