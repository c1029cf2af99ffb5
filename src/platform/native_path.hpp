#pragma once

#include <filesystem>
#include <string_view>

namespace marblecove::platform {

// A file-system path in the system's own form: a byte string on Linux (UTF-16
// on Windows). It is not text: it may hold whatever the system allows in a
// path. Kept as the bare string rather than std::filesystem::path, which
// splits every path into components on each copy; the daemon only joins,
// stores, copies, shows and deletes paths.
using NativePath = std::filesystem::path::string_type;

// `directory` joined with `file_name`, with one separator between them
// unless the directory already ends with one.
NativePath join_path(NativePath directory, std::string_view file_name);

}  // namespace marblecove::platform
