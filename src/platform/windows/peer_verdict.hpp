#pragma once

#include "platform/windows/win32.hpp"

namespace marblecove::platform::windows {

// What the connection table and the process said about the other end.
enum class PeerProcess {
  NotListed,   // the table does not hold the other end: it has gone
  Closed,      // the table holds it in a closing state (TIME_WAIT, LAST_ACK ...)
  Unowned,     // the table holds it with no process (process id 0)
  Unopenable,  // its process or that process's token cannot be opened
  Found,       // its process's token user is known
};

enum class PeerVerdict { OwnUser, OtherUser, Unknown };

// The decision about a peer. The connection table is asked for exactly the
// other end's row (its own address and port and its remote ones; the table
// of connections holds no listener to fall back to), which counts only in a
// state of a connected socket (ESTABLISHED, FIN_WAIT1, FIN_WAIT2,
// CLOSE_WAIT). Then the same SID as ours is our user, another SID another
// user, and anything that leaves the user open is Unknown (refused).
//
// One exception, under wine only: wine 8 lists every connection with
// process id 0 (its sockets are held by the wine server, not by the
// programs), both ends of one inside a wine program as well as one whose
// other end is a Linux process outside wine, as the tests drive it; and it
// does not list connections reliably: of 50 Linux clients connecting at
// once, 43 were missing from the table when looked up right after their
// accept, and a client that had half-closed was missing as well. There the
// table can tell nothing, and an end without a process, missing or closing
// is taken as our user: wine runs every program as the Unix user who started
// it. On Windows process id 0 is the idle process, which holds no
// connection, and a missing or closing end has gone: Unknown.
PeerVerdict judge_peer(PeerProcess process, PSID peer_user, PSID own_user, bool under_wine);

// True when this process runs under wine (its ntdll exports wine_get_version).
bool runs_under_wine();

}  // namespace marblecove::platform::windows
