#pragma once

#include <cstdint>

#include "platform/peer_owner.hpp"

namespace marblecove::platform::linux_backend {

// What the kernel's socket diagnostics said about the socket asked for: its
// state, its timer, the owner's uid and the socket's inode, and the two ends
// of the socket it describes (which may not be the one asked for).
struct SocketAnswer {
  std::uint8_t state = 0;  // TCP_ESTABLISHED ... TCP_NEW_SYN_RECV
  std::uint8_t timer = 0;  // 3: the remainder of a closed socket
  std::uint32_t uid = 0;
  std::uint32_t inode = 0;  // 0: no process holds the socket
  ConnectionEnds ends;      // own end = the answer's source
};

// Who asks, and so what an answer may prove.
enum class Asker : std::uint8_t {
  // The daemon about the client of a connection it accepted.
  Daemon,
  // A client about the daemon it connected to.
  Client,
  // A client about the listener at the daemon's address, after the kernel
  // said the connection is still waiting to be accepted.
  ClientAboutListener,
};

enum class AnswerVerdict : std::uint8_t {
  Owner,        // the answer's uid is the other end's user
  AskListener,  // not yet accepted: the listener that accepts it answers
  Closed,       // the other end is a closed socket's remainder: nobody's
  NotAsked,     // the kernel described another socket (a listener, a stranger)
};

// The one rule for an answer, the same in the daemon and in both clients.
// `asked` is the socket asked for as it sees itself: its own end is the other
// end of the asker's connection.
//
// An answer proves an owner only when it is the socket asked for: exactly
// the two addresses and ports asked (a listener or a wildcard end is the
// kernel falling back to another socket when none holds the pair), in a
// state of a connected socket (ESTABLISHED, FIN_WAIT1, FIN_WAIT2, CLOSE_WAIT),
// held by a process (a non-zero inode; the kernel reads uid 0 for a socket
// that no process holds, and reports a closed end's remainder, timer 3, as
// nobody's). The daemon never takes a listener's answer for a peer; after an
// Owner it still confirms that its own socket is connected (a pair of ends
// cannot belong to two live connections, so the answer was its own peer's).
//
// A client may take the owner of the listener at the daemon's address: for a
// connection that the kernel still reports as being accepted (SYN_RECV,
// NEW_SYN_RECV, or ESTABLISHED without an inode while it waits in the accept
// queue) it says AskListener, and the listener's own answer (or the kernel's
// fallback to it under SYN cookies, when no request is kept) is an Owner
// when it is LISTEN at exactly the daemon's address and port, with no remote
// end: the listener is what accepts the connection.
AnswerVerdict judge_answer(Asker asker, const ConnectionEnds& asked, const SocketAnswer& answer);

}  // namespace marblecove::platform::linux_backend
