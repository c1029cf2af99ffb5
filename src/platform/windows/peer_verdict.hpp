#pragma once

#include "platform/windows/win32.hpp"

namespace marblecove::platform::windows {

// What the connection table and the process said about the other end.
enum class PeerProcess {
  NotListed,   // the table does not hold the other end: it has gone
  Unowned,     // the table holds it with no process (process id 0)
  Unopenable,  // its process or that process's token cannot be opened
  Found,       // its process's token user is known
};

enum class PeerVerdict { OwnUser, OtherUser, Unknown };

// The decision about a peer: the same SID as ours is our user, another SID
// another user, and anything that leaves the user open is Unknown (refused).
// One exception, under wine only: wine 8 lists every connection with
// process id 0 (its sockets are held by the wine server, not by the
// programs), both ends of one inside a wine program as well as one whose
// other end is a Linux process outside wine, as the tests drive it. There
// such an end is taken as our user: wine runs every program as the Unix user
// who started it, and has no way to tell. On Windows process id 0 is the idle
// process, which holds no connection: Unknown.
PeerVerdict judge_peer(PeerProcess process, PSID peer_user, PSID own_user, bool under_wine);

// True when this process runs under wine (its ntdll exports wine_get_version).
bool runs_under_wine();

}  // namespace marblecove::platform::windows
