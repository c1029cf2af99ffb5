#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace marblecove {

// True for a key in the form the daemon makes: a version-4 UUID of the RFC
// variant in lower-case hexadecimal with hyphens, e.g.
// "0f8fad5b-d9cb-469f-a165-70867728950e".
bool is_daemon_key(std::string_view key);

// Checks a path the daemon gave for `key`: the key must be in the daemon's
// form, the path must hold no NUL and its file name must be "marblecove_"
// followed by the key.
// Anything else did not come from the daemon (any process can listen on its
// port once it is gone), and the reason is returned as a line of text.
std::expected<void, std::string> check_reserved_path(std::string_view key,
                                                     const std::filesystem::path& path);

}  // namespace marblecove
