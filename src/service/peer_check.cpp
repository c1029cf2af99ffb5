/*
 * Accepts a connection only when the platform lookup says that its client runs as the daemon's own
 * user; an owner that cannot be established is refused like a stranger. The lookup is the one
 * installed for the calling thread, or else a temporary one. Refusals on all threads share one
 * limiter, so a line shown may also stand for refusals elsewhere.
 */
#include "service/peer_check.hpp"

#include <errno.h>

#include <string>

#include "logging/log.hpp"
#include "service/endpoint_format.hpp"
#include "service/once_a_minute.hpp"

namespace marblecove::service {

namespace {

thread_local platform::PeerLookup* thread_lookup = nullptr;

// Another user may connect as often as it likes: its refusals must not
// flood the console.
OnceAMinute refusal_lines;

platform::PeerAnswer look_up(ConnectionSocket& socket, const asio::ip::tcp::endpoint& own,
                             const asio::ip::tcp::endpoint& peer) {
  // The ends are passed on as 32-bit addresses, so an IPv6 end, even an IPv4-mapped one, gets an
  // error answer and is refused.
  if (!own.address().is_v4() || !peer.address().is_v4()) {
    return std::unexpected(
        platform::UnknownPeer::system(platform::OsError::c_library(EAFNOSUPPORT)));
  }
  const platform::ConnectionEnds ends{own.address().to_v4().to_uint(), own.port(),
                                      peer.address().to_v4().to_uint(), peer.port()};
  const auto handle = static_cast<std::intptr_t>(socket.native_handle());
  if (thread_lookup != nullptr) return thread_lookup->owner_of_accepted(handle, ends);
  platform::PeerLookup lookup;
  return lookup.owner_of_accepted(handle, ends);
}

}  // namespace

std::string refusal_text(const asio::ip::tcp::endpoint& peer, const platform::PeerAnswer& answer) {
  if (answer) {
    return fmt::format("Refused connection from {}: it belongs to another user ({})", peer,
                       answer->user);
  }
  return fmt::format("Refused connection from {}: its user cannot be established: {}", peer,
                     platform::describe(answer.error()));
}

bool client_is_own_user(ConnectionSocket& socket, const asio::ip::tcp::endpoint& own,
                        const asio::ip::tcp::endpoint& peer) {
  const auto owner = look_up(socket, own, peer);
  if (owner && owner->own_user) return true;
  // Tested before take(), so that a disabled level neither uses up the minute's line nor adds to
  // the count.
  if (!logging::level_enabled(logging::LogLevel::Warn)) return false;
  const auto held_back = refusal_lines.take();
  if (!held_back) return false;
  // With three refusals held back since the last line, the next one shown reports 3 more.
  if (*held_back == 0) {
    logging::log_message(logging::LogLevel::Warn, logging::daemon_target,
                         "{} (shown at most once a minute)", refusal_text(peer, owner));
  } else {
    logging::log_message(logging::LogLevel::Warn, logging::daemon_target,
                         "{} (shown at most once a minute; {} more refused since the last one "
                         "shown)",
                         refusal_text(peer, owner), *held_back);
  }
  return false;
}

ThreadPeerLookup::ThreadPeerLookup(platform::PeerLookup& lookup) : previous_(thread_lookup) {
  thread_lookup = &lookup;
}

// Puts back the lookup found at construction, so nested objects must end in reverse order, on the
// thread that made them.
ThreadPeerLookup::~ThreadPeerLookup() {
  thread_lookup = previous_;
}

}  // namespace marblecove::service
