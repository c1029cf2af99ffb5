#pragma once

#include <expected>
#include <string_view>

#include "platform/native_path.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// The directory where shared files are placed. Read anew on every call and
// never checked for existence: reserving a name does not touch the disk.
std::expected<NativePath, OsError> temp_directory();

// Where temp_directory() looks, for a person: the variables it reads and
// its default, e.g. "TMPDIR, or /tmp when that is unset or empty".
std::string_view temp_directory_rule();

}  // namespace marblecove::platform
