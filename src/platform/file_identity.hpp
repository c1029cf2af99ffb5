#pragma once

#include <cstdint>
#include <expected>

#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// Which file an open file is, whatever path led to it: two open files are
// the same file exactly when their identities are equal. A file deleted and
// created again under the same name is another file. Linux: device and
// inode number; Windows: volume serial number and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::expected<FileIdentity, OsError> file_identity(NativeFile file);

}  // namespace marblecove::platform
