#pragma once

#include <expected>
#include <filesystem>

#include "client/client.hpp"
#include "platform/new_file.hpp"

namespace marblecove {

// Succeeds when the open `file`, recorded at `path`, belongs to the current
// user: another user's file at a recorded path was not made through this
// user's daemon, and reading or mapping it would hand that user's data, or a
// planted file, to this program. ForeignFile names whose it is; CannotOpen
// when the system cannot say. Asks the open file itself, never the path.
std::expected<void, ClientError> check_own_file(platform::NativeFile file,
                                                const std::filesystem::path& path);

}  // namespace marblecove
