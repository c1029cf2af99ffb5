#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/os_error.hpp"

namespace marblecove::platform {

// Fills `bytes` from the system's cryptographically secure random source.
// Never blocks once the system's pool is initialised; thread-safe.
std::expected<void, OsError> fill_random_bytes(std::span<std::byte> bytes);

}  // namespace marblecove::platform
