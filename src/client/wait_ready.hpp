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
//
// With `mapping`, the file is also mapped read-only as soon as it is
// opened (no page brought in, nothing allocated), so that a seal finds it
// mapped and the woken reader returns without a further mmap (not on
// Windows, where that mapping would keep the writer from shrinking the
// file: there it is mapped once sealed); on success
// `mapping` holds the whole sealed file (mapped again if its length
// changed before the seal).
std::expected<platform::ExistingFile, ClientError> open_when_sealed(
    Client& client, std::string_view key, std::chrono::milliseconds wait,
    std::filesystem::path& path, platform::FileMapping* mapping = nullptr);

}  // namespace marblecove
