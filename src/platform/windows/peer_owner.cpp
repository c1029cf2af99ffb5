#include "platform/peer_owner.hpp"

#include <memory>
#include <optional>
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
      return under_wine ? PeerVerdict::OwnUser : PeerVerdict::Unknown;
    case PeerProcess::NotListed:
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

// The process holding the TCP socket whose own end and remote end are
// `socket`'s; 0 when the table holds it without a process, nothing when it
// is not in the table.
std::expected<std::optional<DWORD>, OsError> owning_process(const ConnectionEnds& socket) {
  std::vector<std::byte> table;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the one that fills it.
  while (result == ERROR_INSUFFICIENT_BUFFER) {
    table.resize(size);
    result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR) return std::unexpected(OsError{static_cast<int>(result)});
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    // Addresses and ports in network order; a port fills the low 16 bits.
    if (row.dwLocalAddr == htonl(socket.own_address) &&
        static_cast<u_short>(row.dwLocalPort) == htons(socket.own_port) &&
        row.dwRemoteAddr == htonl(socket.peer_address) &&
        static_cast<u_short>(row.dwRemotePort) == htons(socket.peer_port)) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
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

std::expected<PeerOwner, OsError> look_up(const ConnectionEnds& ends) {
  const auto pid = owning_process(ends.seen_from_peer());
  if (!pid) return std::unexpected(pid.error());

  PeerProcess process = PeerProcess::Found;
  std::expected<windows::TokenUser, OsError> user = std::unexpected(OsError{ERROR_NOT_FOUND});
  OsError failure{ERROR_NOT_FOUND};
  if (!*pid) {
    process = PeerProcess::NotListed;
  } else if (**pid == 0) {
    process = PeerProcess::Unowned;
  } else if (HANDLE opened = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, **pid);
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
  return std::unexpected(failure);
}

}  // namespace

std::expected<PeerOwner, OsError> peer_owner(std::intptr_t socket) {
  const auto ends = ends_of(socket);
  if (!ends) return std::unexpected(ends.error());
  return look_up(*ends);
}

// The connection table is read afresh for each lookup, and the process's own
// user is kept by own_user_sid(): there is nothing more to keep here.
PeerLookup::PeerLookup() : channel_(-1), own_user_(0) {}

PeerLookup::~PeerLookup() = default;

std::expected<PeerOwner, OsError> PeerLookup::owner_of(const ConnectionEnds& ends) {
  return look_up(ends);
}

}  // namespace marblecove::platform
