#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace marblecove::logging {

// Looks up an environment variable by name: nothing when it is unset, its
// value (possibly empty) when it is set. The set-up reads the process
// environment through one of these; tests pass a table instead.
using EnvironmentLookup = std::function<std::optional<std::string_view>(const char* name)>;

// The process environment. The value stays valid until the variable is
// changed; the logger reads it only at set-up, before other threads start.
std::optional<std::string_view> process_environment(const char* name);

}  // namespace marblecove::logging
