#include "platform/peer_owner.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform/windows/peer_verdict.hpp"
#include "platform/windows/user_identity.hpp"
#include "platform/windows/win32.hpp"
// clang-format off
#include <iphlpapi.h>  // after the Winsock headers of win32.hpp
// clang-format on

namespace marblecove::platform {

namespace windows {

PeerVerdict judge_peer(PeerProcess process, PSID peer_user, PSID own_user, bool under_wine) {
  switch (process) {
    case PeerProcess::Found:
      if (peer_user == nullptr || own_user == nullptr) return PeerVerdict::Unknown;
      return ::EqualSid(peer_user, own_user) ? PeerVerdict::OwnUser : PeerVerdict::OtherUser;
    case PeerProcess::Unowned:
    case PeerProcess::NotListed:
    case PeerProcess::Closed:
      return under_wine ? PeerVerdict::OwnUser : PeerVerdict::Unknown;
    case PeerProcess::Unopenable:
      return PeerVerdict::Unknown;
  }
  return PeerVerdict::Unknown;
}

bool runs_under_wine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace windows

namespace {

using windows::PeerProcess;
using windows::PeerVerdict;

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};

OsError last_error() {
  return OsError{static_cast<int>(::GetLastError())};
}

// One read of the system's table of IPv4 TCP connections (listeners are not
// in it), each row with its owning process.
class ConnectionTable {
 public:
  static std::expected<ConnectionTable, OsError> read() {
    ConnectionTable table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the call that sizes it and the one that fills it.
    while (result == ERROR_INSUFFICIENT_BUFFER) {
      table.bytes_.resize(size);
      result = ::GetExtendedTcpTable(table.bytes_.empty() ? nullptr : table.bytes_.data(), &size,
                                     FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR) return std::unexpected(OsError{static_cast<int>(result)});
    return table;
  }

  // The row of the socket whose own end and remote end are exactly
  // `socket`'s, if the table holds it.
  const MIB_TCPROW_OWNER_PID* row_of(const ConnectionEnds& socket) const {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes_.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      // Addresses and ports in network order; a port fills the low 16 bits.
      if (row.dwLocalAddr == htonl(socket.own_address) &&
          static_cast<u_short>(row.dwLocalPort) == htons(socket.own_port) &&
          row.dwRemoteAddr == htonl(socket.peer_address) &&
          static_cast<u_short>(row.dwRemotePort) == htons(socket.peer_port)) {
        return &row;
      }
    }
    return nullptr;
  }

 private:
  std::vector<std::byte> bytes_;
};

bool is_connected_state(DWORD state) {
  return state == MIB_TCP_STATE_ESTAB || state == MIB_TCP_STATE_FIN_WAIT1 ||
         state == MIB_TCP_STATE_FIN_WAIT2 || state == MIB_TCP_STATE_CLOSE_WAIT;
}

// This socket's own address and its peer's, both IPv4.
std::expected<ConnectionEnds, OsError> ends_of(std::intptr_t socket) {
  sockaddr_in self{};
  sockaddr_in other{};
  int length = sizeof self;
  const auto handle = static_cast<SOCKET>(socket);
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    return std::unexpected(OsError{::WSAGetLastError()});
  }
  length = sizeof other;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&other), &length) != 0) {
    return std::unexpected(OsError{::WSAGetLastError()});
  }
  if (self.sin_family != AF_INET || other.sin_family != AF_INET) {
    return std::unexpected(OsError{WSAEAFNOSUPPORT});
  }
  return ConnectionEnds{ntohl(self.sin_addr.s_addr), ntohs(self.sin_port),
                        ntohl(other.sin_addr.s_addr), ntohs(other.sin_port)};
}

// Who holds the other end of the connection `ends` (as this end sees it),
// by the table `table`.
PeerAnswer look_up(const ConnectionTable& table, const ConnectionEnds& ends) {
  const MIB_TCPROW_OWNER_PID* row = table.row_of(ends.seen_from_peer());

  PeerProcess process = PeerProcess::Found;
  std::expected<windows::TokenUser, OsError> user = std::unexpected(OsError{ERROR_NOT_FOUND});
  OsError failure{ERROR_NOT_FOUND};
  if (row == nullptr) {
    process = PeerProcess::NotListed;
  } else if (!is_connected_state(row->dwState)) {
    process = PeerProcess::Closed;
  } else if (row->dwOwningPid == 0) {
    process = PeerProcess::Unowned;
  } else if (HANDLE opened =
                 ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row->dwOwningPid);
             opened == nullptr) {
    process = PeerProcess::Unopenable;
    failure = last_error();
  } else {
    const std::unique_ptr<void, HandleCloser> owned(opened);
    user = windows::TokenUser::of_process(opened);
    if (!user) {
      process = PeerProcess::Unopenable;
      failure = user.error();
    }
  }
  const PSID peer_user = user ? user->sid() : nullptr;
  switch (windows::judge_peer(process, peer_user, windows::own_user_sid(),
                              windows::runs_under_wine())) {
    case PeerVerdict::OwnUser:
      return PeerOwner{true, {}};
    case PeerVerdict::OtherUser:
      return PeerOwner{false, windows::describe_sid(peer_user)};
    case PeerVerdict::Unknown:
      break;
  }
  if (process == PeerProcess::NotListed || process == PeerProcess::Closed) {
    return std::unexpected(UnknownPeer::closed());
  }
  return std::unexpected(UnknownPeer::system(failure));
}

}  // namespace

std::string describe(const UnknownPeer& unknown) {
  if (unknown.cause == UnknownPeer::Cause::Closed) {
    return "it closed its end before it could be checked";
  }
  return describe(unknown.error);
}

// Under wine the table is not read at all: wine 8 holds every connection in
// its server with process id 0, or leaves it out, so the table can only say
// what judge_peer takes as our user, and reading it costs about half a second
// a lookup once 50 connections are open (measured: the daemon, checking them
// one after another, answered 2 a second, and every client timed out).
PeerAnswer peer_owner(std::intptr_t socket) {
  if (windows::runs_under_wine()) return PeerOwner{true, {}};
  const auto ends = ends_of(socket);
  if (!ends) return std::unexpected(UnknownPeer::system(ends.error()));
  const auto table = ConnectionTable::read();
  if (!table) return std::unexpected(UnknownPeer::system(table.error()));
  return look_up(*table, *ends);
}

// The table is read by each lookup and needs nothing opened.
std::expected<void, OsError> peer_lookup_available() {
  return {};
}

// The connection table is read afresh for each lookup, and the process's own
// user is kept by own_user_sid(): there is nothing more to keep here.
PeerLookup::PeerLookup() : channel_(-1), own_user_(0) {}

PeerLookup::~PeerLookup() = default;

PeerAnswer PeerLookup::owner_of_accepted(std::intptr_t, const ConnectionEnds& ends) {
  if (windows::runs_under_wine()) return PeerOwner{true, {}};  // see peer_owner()
  const auto table = ConnectionTable::read();
  if (!table) return std::unexpected(UnknownPeer::system(table.error()));
  auto answer = look_up(*table, ends);
  // The accepted socket's own row, from the same reading of the table, must
  // still be connected. Under wine the table tells nothing (see
  // judge_peer), so there is nothing to confirm.
  const MIB_TCPROW_OWNER_PID* own = table->row_of(ends);
  const bool connected =
      windows::runs_under_wine() || (own != nullptr && (own->dwState == MIB_TCP_STATE_ESTAB ||
                                                        own->dwState == MIB_TCP_STATE_CLOSE_WAIT));
  if (answer && !connected) return std::unexpected(UnknownPeer::closed());
  return answer;
}

}  // namespace marblecove::platform
