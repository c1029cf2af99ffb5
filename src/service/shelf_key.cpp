#include "service/shelf_key.hpp"

#include <cstring>
#include <span>

#include "platform/random_bytes.hpp"

namespace marblecove::service {

namespace {

constexpr std::string_view file_name_prefix = "marblecove_";
constexpr char hex_digits[] = "0123456789abcdef";

// Where each byte's two digits start in the text form.
constexpr std::array<std::size_t, 16> digit_offsets = {0,  2,  4,  6,  9,  11, 14, 16,
                                                       19, 21, 24, 26, 28, 30, 32, 34};

// Random bytes fetched from the system in blocks, 16 handed out per key and
// never reused: one system call serves 256 keys instead of one. Each thread
// has its own block, so no lock is needed.
class RandomBlock {
 public:
  std::expected<void, platform::OsError> take(std::span<std::byte> out) {
    // With 4080 bytes used, a key's 16 still fit exactly; at 4096 the next call refills.
    if (used_ + out.size() > bytes_.size()) {
      // On failure used_ keeps its value, so bytes already handed out are not given again and the
      // next call retries.
      if (auto filled = platform::fill_random_bytes(bytes_); !filled) return filled;
      used_ = 0;
    }
    std::memcpy(out.data(), bytes_.data() + used_, out.size());
    used_ += out.size();
    return {};
  }

 private:
  std::array<std::byte, 4096> bytes_{};
  // Starts as fully used, so the first take fills the block before copying from it.
  std::size_t used_ = bytes_.size();
};

// The value of a lower-case hexadecimal digit, or -1.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<ShelfKey> ShelfKey::parse(std::string_view text) {
  if (text.size() != text_length) return std::nullopt;
  // The digit loop skips these four positions, so without this check any character would pass
  // there.
  for (std::size_t hyphen : {8, 13, 18, 23}) {
    if (text[hyphen] != '-') return std::nullopt;
  }
  Bytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit_value(text[digit_offsets[i]]);
    const int low = digit_value(text[digit_offsets[i] + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The digits "4f" give 4 << 4 | 15, which is 0x4f.
    bytes[i] = static_cast<std::byte>(high << 4 | low);
  }
  return ShelfKey(bytes);
}

std::string ShelfKey::text() const {
  std::string text(text_length, '-');
  write_text(std::span<char, text_length>(text.data(), text_length));
  return text;
}

void ShelfKey::write_text(std::span<char, text_length> out) const {
  // Hyphens go everywhere first; the digits then overwrite all but positions 8, 13, 18 and 23.
  std::memset(out.data(), '-', text_length);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    const auto byte = std::to_integer<unsigned>(bytes_[i]);
    out[digit_offsets[i]] = hex_digits[byte >> 4];
    out[digit_offsets[i] + 1] = hex_digits[byte & 0xF];
  }
}

std::size_t ShelfKey::hash() const noexcept {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, bytes_.data(), sizeof low);
  std::memcpy(&high, bytes_.data() + sizeof low, sizeof high);
  // The fixed bits of bytes 6 and 8 are XORed with random bits of bytes 14 and 0, so no bit of the
  // 64-bit result is constant.
  return static_cast<std::size_t>(low ^ high);
}

std::expected<ShelfKey, platform::OsError> make_shelf_key() {
  thread_local RandomBlock random;
  ShelfKey::Bytes bytes;
  if (auto taken = random.take(bytes); !taken) return std::unexpected(taken.error());
  // A random 0xB7 becomes 0x47: the high digit, at text position 14, is always 4.
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  // A random 0xF3 becomes 0xB3: the digit at text position 19 is one of 8, 9, a or b.
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC variant
  return ShelfKey(bytes);
}

platform::NativePath shelf_path(const platform::NativePath& directory, const ShelfKey& key) {
  std::array<char, ShelfKey::text_length> key_text;
  key.write_text(key_text);
  return shelf_path(directory, key_text);
}

platform::NativePath shelf_path(const platform::NativePath& directory,
                                std::span<const char, ShelfKey::text_length> key_text) {
  std::array<char, file_name_prefix.size() + ShelfKey::text_length> file_name;
  std::memcpy(file_name.data(), file_name_prefix.data(), file_name_prefix.size());
  std::memcpy(file_name.data() + file_name_prefix.size(), key_text.data(), key_text.size());
  // Room for the separator and the name from the start: the join then
  // appends without moving the path again.
  platform::NativePath path;
  path.reserve(directory.size() + 1 + file_name.size());
  path = directory;
  return platform::join_path(std::move(path), std::string_view(file_name.data(), file_name.size()));
}

}  // namespace marblecove::service
