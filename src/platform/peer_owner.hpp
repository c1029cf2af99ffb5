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

// Why the user at the other end of a connection cannot be established.
struct UnknownPeer {
  enum class Cause : std::uint8_t {
    // The other end closed (or reset) its socket before it could be checked:
    // what is left of it belongs to no process.
    Closed,
    // The system could not answer, or answered for another socket: `error`.
    System,
  };
  Cause cause = Cause::System;
  OsError error{};

  static UnknownPeer closed() { return {Cause::Closed, {}}; }
  static UnknownPeer system(OsError error) { return {Cause::System, error}; }
};

// "it closed its end before it could be checked", or the system's failure
// in its "... (os error N)" form.
std::string describe(const UnknownPeer& unknown);

using PeerAnswer = std::expected<PeerOwner, UnknownPeer>;

// A client's check of the daemon it connected to: who holds the other end of
// the connected IPv4 socket `socket` (a descriptor on Linux, a SOCKET on
// Windows). Linux: the kernel's socket diagnostics, held to the rule of
// linux/peer_verdict.hpp (exactly the socket asked for, connected; or the
// listener at the address connected to while the connection is still being
// accepted); the owner's uid is compared with this process's effective uid.
// Windows: the connection table names the process holding the other end (see
// windows/peer_verdict.hpp), and its token's user is compared with ours.
//
// Blocks for one or two round trips to the system; any thread. Opens and
// closes what it asks the system through each time.
PeerAnswer peer_owner(std::intptr_t socket);

// Whether peers can be looked up at all in this process: fails when what the
// lookup asks the system through cannot be had for good (Linux: a
// socket-diagnostics socket refused with EAFNOSUPPORT, EPERM, EACCES and the
// like, as under a sandbox that allows only AF_INET). A lack of descriptors
// or memory is no such failure: it passes, and stays a matter of each
// lookup. Call before serving, so that a daemon that could check nobody says
// so at start-up instead of refusing every client.
std::expected<void, OsError> peer_lookup_available();

// The daemon's check of the client of a connection it accepted, for a thread
// that checks connection after connection: it keeps what it asks the system
// through (on Linux a socket-diagnostics socket, opened here; nothing on
// Windows) and this process's user, so a lookup costs one round trip and one
// question about the accepted socket. Nothing about a peer is kept. Opened
// where it can still get a descriptor: a lookup made while the process has
// none left still gets its answer. If it cannot be opened, each lookup opens
// its own. One thread at a time.
class PeerLookup {
 public:
  PeerLookup();
  PeerLookup(const PeerLookup&) = delete;
  PeerLookup& operator=(const PeerLookup&) = delete;
  ~PeerLookup();

  // The connection is named by its ends, which the caller knows already (an
  // accept told it the peer's, its listener's address is its own). A positive
  // answer counts only if the accepted socket `socket` is still connected
  // afterwards (Linux: TCP_INFO says ESTABLISHED or CLOSE_WAIT): a connection
  // reset in the meantime may have left its pair of ends to another.
  PeerAnswer owner_of_accepted(std::intptr_t socket, const ConnectionEnds& ends);

 private:
  std::intptr_t channel_;  // -1 when there is none (and always on Windows)
  std::uint32_t sequence_ = 0;
  std::uint32_t own_user_;  // the uid on Linux; unused on Windows
};

}  // namespace marblecove::platform
