#pragma once

#include "service/connection_io.hpp"

namespace marblecove::service {

// Closes a connection that serving ended while the client may still be
// sending, without losing the replies already written. Closing a socket
// with unread bytes makes the system reset the connection, which discards
// whatever reply bytes have not reached the client yet. So the sending side
// is shut down first (the client sees the end of stream after the last
// reply), then the client's bytes are read and thrown away until it closes,
// for at most linger_time and max_drained_bytes, and only then the socket
// is closed. A client that keeps sending past either bound is reset.
//
// Returns at once: the drain is a task of its own that holds no thread while
// it waits, only the socket.
void close_after_draining(ConnectionSocket stream);

}  // namespace marblecove::service
