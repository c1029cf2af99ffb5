#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "client/client.hpp"
#include "platform/new_file.hpp"

namespace marblecove::cli {

// Whether `key` still names the file that `file` (open since its creation)
// is: the daemon records the key with `path`, and the file at `path` is the
// very file of `file` (platform::file_identity), not one that took its
// place. Between the creation and this check the daemon may have deleted the
// file (a Delete from another client, or its Ctrl+C clean-up) while the
// open handle kept it alive. The reason it does not, for a message; the
// daemon's own failure to answer counts, since nothing then vouches for
// the key.
std::expected<void, std::string> check_key_names_file(Client& client, const std::string& key,
                                                      const std::filesystem::path& path,
                                                      platform::NativeFile file);

}  // namespace marblecove::cli
