#pragma once

#include <asio/ip/tcp.hpp>

#include "platform/peer_owner.hpp"

namespace marblecove::service {

// True when the client of the connection whose own end is `own` (the
// listener's address) and whose other end is `peer` runs as the daemon's own
// user. Otherwise, also when its user cannot be established (it has already
// gone, the system does not say), logs at warn "Refused connection from
// {peer}: it belongs to another user" with the user or the reason after it,
// and returns false: the caller then closes the connection without reading
// from it. Every connection is looked up afresh, through the calling thread's
// lookup when it has one (see ThreadPeerLookup). Blocks for one round trip to
// the system; called on the connection's worker, so that the checks of
// connections on different workers run in parallel.
bool client_is_own_user(const asio::ip::tcp::endpoint& own, const asio::ip::tcp::endpoint& peer);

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
