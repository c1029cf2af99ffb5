/*
 * Removes a name with unlink, which removes a symbolic link itself, not its target.
 */
#include "platform/file_removal.hpp"

#include <unistd.h>

#include <cerrno>

namespace marblecove::platform {

std::expected<void, OsError> remove_file(const NativePath& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(OsError{errno});
  return {};
}

}  // namespace marblecove::platform
