#pragma once

#include <optional>
#include <string>

namespace marblecove::platform {

// The value of an environment variable as UTF-8 (Windows keeps the
// environment as UTF-16; Linux gives the bytes as they are), or nothing when
// it is unset. Thread-safe as long as nobody changes the environment.
std::optional<std::string> environment_variable(const char* name);

}  // namespace marblecove::platform
