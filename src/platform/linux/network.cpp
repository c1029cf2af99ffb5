/*
 * Answers fixed questions about Linux sockets, and picks out the errors that mean descriptors,
 * buffers or memory have run out.
 */
#include "platform/network.hpp"

#include <cerrno>

namespace marblecove::platform {

bool listener_reuses_address() {
  return true;
}

bool accepted_sockets_inherit_no_delay() {
  return true;
}

bool listener_readiness_wait_works() {
  return true;
}

bool is_resource_exhaustion(OsError error) {
  switch (error.code) {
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
