#pragma once

#include <asio/ip/tcp.hpp>
#include <string>

#include "platform/peer_owner.hpp"
#include "service/connection_io.hpp"

namespace marblecove::service {

// True when the client of the just-accepted connection `socket`, whose own
// end is `own` (the listener's address) and whose other end is `peer`, runs
// as the daemon's own user (see PeerLookup::owner_of_accepted for what proves
// it). Otherwise, also when its user cannot be established (it has already
// closed its end, the system does not say), returns false and logs at warn
// one of "Refused connection from {peer}: it belongs to another user (uid
// N)" and "Refused connection from {peer}: its user cannot be established:
// {reason}", at most one such line a minute with the number refused since the
// last one shown: the caller then closes the connection without reading from
// it. Every connection is looked up afresh, through the calling thread's
// lookup when it has one (see ThreadPeerLookup). Blocks for one round trip to
// the system; called by the accept loop right after the accept, before the
// client has much time to close its end.
bool client_is_own_user(ConnectionSocket& socket, const asio::ip::tcp::endpoint& own,
                        const asio::ip::tcp::endpoint& peer);

// The refusal's message for `peer`, without the count of lines held back.
std::string refusal_text(const asio::ip::tcp::endpoint& peer, const platform::PeerAnswer& answer);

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
