#include "platform/network.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

bool listener_reuses_address() {
  // SO_REUSEADDR on Windows lets another program bind the same port.
  return false;
}

bool accepted_sockets_inherit_no_delay() {
  // Not documented for Winsock: each connection sets it.
  return false;
}

bool listener_readiness_wait_works() {
  // See the header: the wait would fail at once, again and again.
  return false;
}

bool is_resource_exhaustion(OsError error) {
  switch (error.code) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return true;
    default:
      return false;
  }
}

}  // namespace marblecove::platform
