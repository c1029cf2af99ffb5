#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/os_error.hpp"

namespace marblecove::platform {

// An open file of the system: a descriptor on Linux, a HANDLE on Windows,
// carried as an integer so that shared code needs neither header.
using NativeFile = std::intptr_t;

// Creates `path` as a new, empty file that only the current user may read or
// write (mode 0600 on Linux; on Windows the user as owner and a protected
// DACL that grants that user alone full access), and opens it for reading
// and writing (not inherited by child processes). Fails, creating and
// opening nothing, when anything exists at `path`, a link included: a link
// planted there is never followed. The error is the system's (EEXIST on
// Linux when something is there). Other processes may open, map and delete
// the file while it is open here.
std::expected<NativeFile, OsError> create_new_file(const std::filesystem::path& path);

// Closes a file opened by create_new_file.
void close_file(NativeFile file);

}  // namespace marblecove::platform
