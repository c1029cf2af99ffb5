#pragma once

#include <optional>
#include <string>

namespace marblecove::platform {

// The value of an environment variable, or nothing when it is unset.
// Thread-safe as long as nobody changes the environment.
//
// A value that is Unicode text comes as UTF-8 on both systems (Windows keeps
// the environment as UTF-16). One that is not (bytes that are not UTF-8 on
// Linux, an unpaired surrogate on Windows) comes as bytes that are not valid
// UTF-8 (on Linux the bytes themselves; on Windows the surrogate written as
// the three bytes its code point would take), so that a caller that checks
// for UTF-8 treats such a value alike on both systems.
std::optional<std::string> environment_variable(const char* name);

}  // namespace marblecove::platform
