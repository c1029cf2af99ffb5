#include "platform/temp_dir.hpp"

#include <cstdlib>

namespace marblecove::platform {

std::expected<NativePath, OsError> temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return NativePath(tmpdir);
  return NativePath("/tmp");
}

NativePath join_path(NativePath directory, std::string_view file_name) {
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  directory.append(file_name);
  return directory;
}

}  // namespace marblecove::platform
