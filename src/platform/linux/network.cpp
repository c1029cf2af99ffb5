#include "platform/network.hpp"

#include <cerrno>

namespace marblecove::platform {

bool listener_reuses_address() {
  return true;
}

bool is_resource_exhaustion(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return false;
  }
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace marblecove::platform
