#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace marblecove::logging {

// Appends one log line for a record to `out`:
//   "[" timestamp " " level " " target "]" " " message "\n"
// The timestamp is `time` in UTC, to the second, e.g. "2025-01-31T23:59:59Z";
// the level is its display text filled with spaces to five characters; an
// empty target is left out together with the space before it; every line feed
// in `message` is followed by four spaces. With `colour` the brackets are
// wrapped in SGR 90 and the level in its own SGR sequences, each styled part
// followed by SGR 0; nothing else is styled and `message` is copied as it is.
// Returns false, leaving `out` as it was, when the year of `time` lies
// outside -9999..9999. Allocates only when `out` must grow.
bool format_line(std::string& out, LogLevel level, std::string_view target,
                 std::string_view message, std::chrono::sys_seconds time, bool colour);

}  // namespace marblecove::logging
