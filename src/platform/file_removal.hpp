#pragma once

#include <expected>
#include <filesystem>

#include "platform/os_error.hpp"

namespace marblecove::platform {

// Deletes the file at `path`. A blocking system call; thread-safe.
std::expected<void, OsError> remove_file(const std::filesystem::path& path);

}  // namespace marblecove::platform
