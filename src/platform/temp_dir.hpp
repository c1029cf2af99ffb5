#pragma once

#include <expected>

#include "platform/native_path.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// The directory where shared files are placed. Read anew on every call and
// never checked for existence: reserving a name does not touch the disk.
std::expected<NativePath, OsError> temp_directory();

}  // namespace marblecove::platform
