#include "client/reply_checks.hpp"

#include "client/client.hpp"

namespace marblecove {

namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool is_daemon_key(std::string_view key) {
  if (key.size() != 36) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? key[i] != '-' : !is_lower_hex(key[i])) return false;
  }
  const char variant = key[19];
  return key[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::expected<void, std::string> check_reserved_path(std::string_view key,
                                                     const std::filesystem::path& path) {
  if (!is_daemon_key(key)) {
    return std::unexpected("the key '" + std::string(key) +
                           "' is not a version-4 UUID in lower case");
  }
  // The system takes a path only up to its first NUL: whatever stood after
  // it, the file created would be the one named before it.
  if (path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos) {
    return std::unexpected("the path '" + utf8_text(path) + "' holds a NUL character");
  }
  const std::filesystem::path expected_name = "marblecove_" + std::string(key);
  if (path.filename() != expected_name) {
    return std::unexpected("the path '" + utf8_text(path) + "' does not name the file " +
                           utf8_text(expected_name));
  }
  return {};
}

}  // namespace marblecove
