#pragma once

#include "platform/peer_owner.hpp"
#include "service/connection_io.hpp"

namespace marblecove::service {

// True when the client at the other end of `stream` runs as the daemon's own
// user. Otherwise, also when its user cannot be established (it has already
// gone, the system does not say), logs at warn "Refused connection from
// {peer}: it belongs to another user" with the user or the reason after it,
// and returns false: the caller then closes the connection without reading
// from it. Every connection is looked up afresh, through the calling thread's
// lookup when it has one (see ThreadPeerLookup). Blocks for one round trip to
// the system; called on the connection's worker, never on the accepting
// thread, so that accepting never waits for it.
bool client_is_own_user(const ConnectionSocket& stream);

// While it lives, the calling thread's checks go through `lookup`; a worker
// that serves connection after connection keeps one for its whole life.
// Without one, each check opens and closes its own.
class ThreadPeerLookup {
 public:
  explicit ThreadPeerLookup(platform::PeerLookup& lookup);
  ThreadPeerLookup(const ThreadPeerLookup&) = delete;
  ThreadPeerLookup& operator=(const ThreadPeerLookup&) = delete;
  ~ThreadPeerLookup();

 private:
  platform::PeerLookup* previous_;
};

}  // namespace marblecove::service
