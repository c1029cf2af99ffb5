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

// The process holding the TCP connection whose own end is `self` and whose
// remote end is `other`; 0 when the table holds it without a process,
// nothing when it is not in the table.
std::expected<std::optional<DWORD>, OsError> owning_process(const sockaddr_in& self,
                                                            const sockaddr_in& other) {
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
    if (row.dwLocalAddr == self.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == self.sin_port &&
        row.dwRemoteAddr == other.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == other.sin_port) {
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

sockaddr_in ipv4_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = htonl(address);
  result.sin_port = htons(port);
  return result;
}

std::expected<PeerOwner, OsError> look_up(const ConnectionEnds& ends) {
  const sockaddr_in self = ipv4_address(ends.own_address, ends.own_port);
  const sockaddr_in other = ipv4_address(ends.peer_address, ends.peer_port);
  // The other end, seen from its side: its address is `other`, its remote `self`.
  const auto pid = owning_process(other, self);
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

std::expected<PeerOwner, OsError> look_up(std::intptr_t socket) {
  const auto ends = ends_of(socket);
  if (!ends) return std::unexpected(ends.error());
  return look_up(*ends);
}

}  // namespace

std::expected<PeerOwner, OsError> peer_owner(std::intptr_t socket) {
  return look_up(socket);
}

// The connection table is read afresh for each lookup, and the process's own
// user is kept by own_user_sid(): there is nothing more to keep here.
PeerLookup::PeerLookup() : channel_(-1), own_user_(0) {}

PeerLookup::~PeerLookup() = default;

std::expected<PeerOwner, OsError> PeerLookup::owner_of(std::intptr_t socket) {
  return look_up(socket);
}

std::expected<PeerOwner, OsError> PeerLookup::owner_of(const ConnectionEnds& ends) {
  return look_up(ends);
}

}  // namespace marblecove::platform
