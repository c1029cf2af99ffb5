#pragma once

#include <expected>
#include <string_view>

#include "platform/native_path.hpp"
#include "platform/os_error.hpp"

namespace marblecove::platform {

// The directory where shared files are placed. Read anew on every call and
// never checked for existence: reserving a name does not touch the disk.
std::expected<NativePath, OsError> temp_directory();

// temp_directory() for a caller that asks on every request. Where the answer
// cannot change while the process runs (Linux: TMPDIR, in an environment that
// only the process itself changes, which the daemon never does), each
// thread's first answer is kept and handed out without a copy; elsewhere the
// system is asked anew and its answer kept in `scratch`. The pointer is valid
// until the thread's next call, or while `scratch` lives.
std::expected<const NativePath*, OsError> current_temp_directory(NativePath& scratch);

// Where temp_directory() looks, for a person: the variables it reads and
// its default, e.g. "TMPDIR, or /tmp when that is unset or empty".
std::string_view temp_directory_rule();

}  // namespace marblecove::platform
