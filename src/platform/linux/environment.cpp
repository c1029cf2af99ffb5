/*
 * Copies a variable's value into an owned string; one set to nothing stays distinct from unset.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace marblecove::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace marblecove::platform
