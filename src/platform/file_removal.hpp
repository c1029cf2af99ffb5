#pragma once

#include <expected>

#include "platform/native_path.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// Deletes the file at `path`. A blocking system call; thread-safe.
std::expected<void, OsError> remove_file(const NativePath& path);

}  // namespace marblecove::platform
