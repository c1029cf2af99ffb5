#pragma once

#include <filesystem>
#include <string_view>

namespace marblecove::testing {

// The system's own form of a path written in UTF-8: the same bytes on Linux,
// UTF-16 on Windows.
inline std::filesystem::path::string_type native_path(std::string_view utf8) {
  const std::u8string_view text(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return std::filesystem::path(text).native();
}

}  // namespace marblecove::testing
