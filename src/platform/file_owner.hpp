#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/new_file.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// Whose a file is, compared with the user this process runs as.
struct FileOwner {
  bool own_user = false;
  // The owner, for a message: "nobody (uid 65534)" on Linux (the uid alone
  // when it has no name), the account or the SID on Windows. Empty when
  // own_user.
  std::string user;
};

// The owner of the open file `file`, from the file itself (Linux: fstat's
// uid against the effective uid; Windows: the owner SID of the handle's
// security descriptor against the process token's user), so that nothing
// can swap the file between a look at its name and the open.
std::expected<FileOwner, OsError> file_owner(NativeFile file);

// The owner of the directory entry at `path`, never following a link there
// (Linux: lstat; Windows: the entry is opened as a reparse point, without
// access to its contents).
std::expected<FileOwner, OsError> owner_at_path(const std::filesystem::path& path);

}  // namespace marblecove::platform
