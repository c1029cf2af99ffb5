#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/os_error.hpp"

namespace marblecove::platform {

// The user of the process that holds the other end of a loopback TCP
// connection, as far as the system can tell.
struct PeerOwner {
  // The other end belongs to a process of this process's own user.
  bool own_user = false;
  // Who it is instead, for a log line or an error: "uid 65534" on Linux, a
  // SID such as "S-1-5-21-...-1001" on Windows. Empty when own_user.
  std::string user;
};

// An IPv4 connection's two ends as one of them sees them: its own address
// and port, and its peer's, in host order.
struct ConnectionEnds {
  std::uint32_t own_address = 0;
  std::uint16_t own_port = 0;
  std::uint32_t peer_address = 0;
  std::uint16_t peer_port = 0;

  // The same connection as its other end sees it.
  ConnectionEnds seen_from_peer() const { return {peer_address, peer_port, own_address, own_port}; }
};

// Looks up who holds the other end of the connected IPv4 socket `socket` (a
// descriptor on Linux, a SOCKET on Windows), asking the system for exactly
// that socket by its address and port pair. No answer is kept, so a port
// that a new connection reuses is looked up afresh. Linux: the kernel's socket
// diagnostics give the owner's uid, compared with this process's effective
// uid. Windows: the connection table names the process holding the other end,
// and its token's user is compared with this process's user.
//
// Fails, and the caller must treat the peer as a stranger, when the owner
// cannot be established: the other end has already gone (or lingers only as
// a closed connection's remainder, which has no owner), the process cannot be
// opened, the system does not answer. When the other end is still being
// accepted by a listener, that listener's owner answers for it (the socket
// it becomes has the listener's owner).
//
// Blocks for one round trip to the system (a few microseconds); any thread.
// Opens and closes what it asks the system through each time; a thread that
// looks up many peers keeps a PeerLookup instead.
std::expected<PeerOwner, OsError> peer_owner(std::intptr_t socket);

// peer_owner() for a thread that looks up peer after peer: it keeps what it
// asks the system through (on Linux a socket-diagnostics socket, opened here;
// nothing on Windows) and this process's user, so a lookup costs one round
// trip and nothing else. Nothing about a peer is kept. Opened where it can
// still get a descriptor: a lookup made while the process has none left
// still gets its answer. If it cannot be opened, each lookup opens its own.
// One thread at a time.
class PeerLookup {
 public:
  PeerLookup();
  PeerLookup(const PeerLookup&) = delete;
  PeerLookup& operator=(const PeerLookup&) = delete;
  ~PeerLookup();

  // The connection is named by its ends, which the caller knows already (an
  // accept told it the peer's, its listener's address is its own): nothing
  // is asked of the socket.
  std::expected<PeerOwner, OsError> owner_of(const ConnectionEnds& ends);

 private:
  std::intptr_t channel_;  // -1 when there is none (and always on Windows)
  std::uint32_t sequence_ = 0;
  std::uint32_t own_user_;  // the uid on Linux; unused on Windows
};

}  // namespace marblecove::platform
