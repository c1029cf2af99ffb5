#include "platform/temp_dir.hpp"

#include <cstdlib>

namespace marblecove::platform {

std::expected<std::filesystem::path, OsError> temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return std::filesystem::path(tmpdir);
  return std::filesystem::path("/tmp");
}

}  // namespace marblecove::platform
