// Whose the other end of a connection is, and whose a file is, on Windows:
// the decision as a table, and the same-user path end to end.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "platform/file_owner.hpp"
#include "platform/new_file.hpp"
#include "platform/peer_owner.hpp"
#include "platform/windows/peer_verdict.hpp"
#include "platform/windows/user_identity.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {
namespace {

using windows::judge_peer;
using windows::PeerProcess;
using windows::PeerVerdict;

// A SID that is not this process's user: LocalSystem, or the well-known
// "Everyone" when this test runs as LocalSystem.
std::vector<std::byte> other_sid() {
  // The result goes straight into EqualSid, which needs a valid SID, so the caller has to have
  // checked own_user_sid() for null first.
  const PSID own = windows::own_user_sid();
  // The order matters: LocalSystem is taken unless it equals this process's own SID, and only then
  // is Everyone tried.
  for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinWorldSid}) {
    std::vector<std::byte> sid(SECURITY_MAX_SID_SIZE);
    // CreateWellKnownSid reads this as the buffer's capacity and overwrites it with the length
    // used, so it starts afresh in each round.
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (::CreateWellKnownSid(type, nullptr, sid.data(), &size) && !::EqualSid(sid.data(), own)) {
      return sid;
    }
  }
  // Reached when both candidates failed or matched the own SID; the caller asserts that the result
  // is not empty.
  return {};
}

TEST(PeerVerdict, OnlyTheSameSidIsOurUserAndAnythingUnknownIsRefused) {
  const PSID own = windows::own_user_sid();
  ASSERT_NE(own, nullptr);
  // A copy, so that equality is by value and not by address.
  std::vector<std::byte> own_copy(::GetLengthSid(own));
  ASSERT_TRUE(::CopySid(static_cast<DWORD>(own_copy.size()), own_copy.data(), own));
  std::vector<std::byte> other = other_sid();
  ASSERT_FALSE(other.empty());

  // One row of the table: `peer` is null where no SID is known for the other end, and `wine` says
  // which system's rules apply.
  struct Case {
    const char* name;
    PeerProcess process;
    PSID peer;
    bool wine;
    PeerVerdict expected;
  };
  // The wine flag turns Unknown into OwnUser for Unowned, NotListed and Closed. It changes nothing
  // for a process that was found with a SID or that cannot be opened: another user's SID stays
  // OtherUser with either flag.
  const Case cases[] = {
      {"same SID", PeerProcess::Found, own_copy.data(), false, PeerVerdict::OwnUser},
      {"same SID, wine", PeerProcess::Found, own_copy.data(), true, PeerVerdict::OwnUser},
      {"other SID", PeerProcess::Found, other.data(), false, PeerVerdict::OtherUser},
      {"other SID, wine", PeerProcess::Found, other.data(), true, PeerVerdict::OtherUser},
      {"process without a token user", PeerProcess::Found, nullptr, false, PeerVerdict::Unknown},
      {"no process", PeerProcess::Unowned, nullptr, false, PeerVerdict::Unknown},
      {"no process, wine (a Linux peer)", PeerProcess::Unowned, nullptr, true,
       PeerVerdict::OwnUser},
      {"process cannot be opened", PeerProcess::Unopenable, nullptr, false, PeerVerdict::Unknown},
      {"process cannot be opened, wine", PeerProcess::Unopenable, nullptr, true,
       PeerVerdict::Unknown},
      {"gone from the table", PeerProcess::NotListed, nullptr, false, PeerVerdict::Unknown},
      // wine's table misses connections made at once and half-closed ones.
      {"missing from the table, wine", PeerProcess::NotListed, nullptr, true, PeerVerdict::OwnUser},
      {"closing (TIME_WAIT, LAST_ACK)", PeerProcess::Closed, nullptr, false, PeerVerdict::Unknown},
      {"closing, wine", PeerProcess::Closed, nullptr, true, PeerVerdict::OwnUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_peer(c.process, c.peer, own, c.wine), c.expected);
  }
  // The peer's SID is valid here and only the own one is null, so the two cannot be compared and
  // the verdict falls to Unknown instead of OwnUser.
  EXPECT_EQ(judge_peer(PeerProcess::Found, own_copy.data(), nullptr, false), PeerVerdict::Unknown)
      << "without our own SID nothing is ours";
}

TEST(PeerOwner, BothEndsOfAConnectionInThisProcessAreOurUser) {
  // Winsock has to be started before the first socket call in the process.
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays zero, so bind lets the system pick a free one; getsockname then writes it back
  // into `address`, which connect uses.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The backlog lets connect complete before accept is called, so one thread can play both ends.
  ASSERT_EQ(::listen(listener, 1), 0);
  int length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const SOCKET accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);

  // Each socket is the other's peer, so the lookup runs once in each direction, and both times the
  // answer has to be this process's user.
  for (const SOCKET end : {client, accepted}) {
    const auto owner = peer_owner(static_cast<std::intptr_t>(end));
    ASSERT_TRUE(owner) << describe(owner.error());
    EXPECT_TRUE(owner->own_user) << owner->user;
  }
  ::closesocket(client);
  ::closesocket(accepted);
  ::closesocket(listener);
}

TEST(FileOwner, AFileThisUserCreatedIsItsOwn) {
  // The random suffix keeps runs apart, since create_new_file refuses a path that already exists.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("marblecove-owner-test-" + std::to_string(std::random_device()()));
  const auto file = create_new_file(path);
  ASSERT_TRUE(file) << describe(file.error());
  // Both lookups run while the file exists and its handle is open. Their results are checked only
  // after the file is closed and removed, so a failed assertion on them leaves nothing behind.
  const auto by_handle = file_owner(*file);
  const auto by_path = owner_at_path(path);
  close_file(*file);
  std::filesystem::remove(path);
  ASSERT_TRUE(by_handle) << describe(by_handle.error());
  EXPECT_TRUE(by_handle->own_user) << by_handle->user;
  ASSERT_TRUE(by_path) << describe(by_path.error());
  EXPECT_TRUE(by_path->own_user) << by_path->user;
}

}  // namespace
}  // namespace marblecove::platform
