#pragma once

#include "platform/os_error.hpp"

namespace marblecove::platform {

// Whether the listener sets the address-reuse option. On Linux it only lets
// the daemon bind again while connections it closed sit in TIME_WAIT; another
// listener on the port still makes the bind fail. (On Windows the option
// would let another program take the port, so a Windows build says no.)
bool listener_reuses_address();

// True where a socket accepted by a listener that has TCP_NODELAY set has it
// set too (Linux hands the option down), so the listener sets it once for
// every connection; elsewhere each connection sets it for itself.
bool accepted_sockets_inherit_no_delay();

// True when an accept failed for lack of file descriptors or memory: retrying
// at once would only spin until a connection closes.
bool is_resource_exhaustion(OsError error);

}  // namespace marblecove::platform
