#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "client/client.hpp"
#include "platform/file_mapping.hpp"

namespace marblecove {

// Waits at most `wait` for the file that `client` records under `key` to
// exist and be sealed, and returns it opened for reading, checked to be a
// regular file of the current user, with its length; the caller closes it.
// The errors are those of Client::open_shared(key, wait): ErrorReply for an
// unknown key (at once), NotReady at the end of the wait, KeyDeleted when
// the daemon forgot the key meanwhile, CannotOpen and ForeignFile as for
// open_shared. `path` receives the recorded path as soon as it is known.
std::expected<platform::ExistingFile, ClientError> open_when_sealed(
    Client& client, std::string_view key, std::chrono::milliseconds wait,
    std::filesystem::path& path);

}  // namespace marblecove
