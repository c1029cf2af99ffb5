/*
 * Identifies an open file by the device and inode numbers that fstat reports, so two descriptors
 * of one file give the same pair.
 */
#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace marblecove::platform {

std::expected<FileIdentity, OsError> file_identity(NativeFile file) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0) return std::unexpected(OsError{errno});
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace marblecove::platform
