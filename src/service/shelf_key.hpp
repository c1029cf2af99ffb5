#pragma once

#include <expected>
#include <string>

#include "platform/os_error.hpp"

namespace marblecove::service {

// A fresh key: a random (version 4) UUID in its 36-character lower-case text
// form, e.g. "0f8fad5b-d9cb-469f-a165-70867728950e". Uniqueness rests on the
// 122 random bits from the system's secure source; nothing is compared.
std::expected<std::string, platform::OsError> make_shelf_key();

}  // namespace marblecove::service
