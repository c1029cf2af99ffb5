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
// One exception, under wine only: wine lists a connection whose other end
// is a Linux process outside wine (a client run from Linux, as the tests
// do) with process id 0, since it knows only its own processes; such an end
// is taken as our user, since wine cannot say whose it is and runs every
// program as the Unix user who started it. On Windows process id 0 is the
// idle process, which holds no connection: Unknown.
PeerVerdict judge_peer(PeerProcess process, PSID peer_user, PSID own_user, bool under_wine);

// True when this process runs under wine (its ntdll exports wine_get_version).
bool runs_under_wine();

}  // namespace marblecove::platform::windows
