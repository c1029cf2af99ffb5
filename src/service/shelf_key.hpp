#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/native_path.hpp"
#include "platform/os_error.hpp"

namespace marblecove::service {

// A key the daemon hands out: a random (version 4) UUID, kept as its 16 bytes.
// Clients see its 36-character lower-case text form,
// e.g. "0f8fad5b-d9cb-469f-a165-70867728950e".
class ShelfKey {
 public:
  static constexpr std::size_t text_length = 36;
  using Bytes = std::array<std::byte, 16>;

  explicit ShelfKey(const Bytes& bytes) : bytes_(bytes) {}

  // The key whose text form is exactly `text`; nothing for any other text
  // (upper-case digits, braces, a missing hyphen...), so such a key is never
  // found, just as keys compare exactly in their text form.
  static std::optional<ShelfKey> parse(std::string_view text);

  std::string text() const;
  void write_text(std::span<char, text_length> out) const;

  // Well spread without mixing: every byte but the fixed version and variant
  // bits is random.
  std::size_t hash() const noexcept;

  friend bool operator==(const ShelfKey&, const ShelfKey&) = default;

 private:
  Bytes bytes_;
};

// A fresh key. Uniqueness rests on the 122 random bits from the system's
// secure source; nothing is compared.
std::expected<ShelfKey, platform::OsError> make_shelf_key();

// The reserved file of `key` in `directory`: "marblecove_" followed by the
// key's text form.
platform::NativePath shelf_path(const platform::NativePath& directory, const ShelfKey& key);

// The same for the key whose text form is `key_text`.
platform::NativePath shelf_path(const platform::NativePath& directory,
                                std::span<const char, ShelfKey::text_length> key_text);

}  // namespace marblecove::service
