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

// True where the accept loop can wait for the listener to become readable
// and then take what waits there without a wait of its own (Linux: the wait
// is the event queue's), so that each connection's worker is chosen when the
// connection is taken. Elsewhere the loop arms an accept for a worker chosen
// beforehand: on Windows asio waits for a socket to become readable with a
// zero-byte receive, which a listening socket refuses at once.
bool listener_readiness_wait_works();

// True when an accept failed for lack of file descriptors or memory: retrying
// at once would only spin until a connection closes.
bool is_resource_exhaustion(OsError error);

}  // namespace marblecove::platform
