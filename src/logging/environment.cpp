#include "logging/environment.hpp"

#include <cstdlib>

namespace marblecove::logging {

std::optional<std::string_view> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace marblecove::logging
