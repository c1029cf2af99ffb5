#include "service/peer_check.hpp"

#include <errno.h>

#include <string>

#include "logging/log.hpp"
#include "service/endpoint_format.hpp"

namespace marblecove::service {

namespace {

thread_local platform::PeerLookup* thread_lookup = nullptr;

void log_refusal(const asio::ip::tcp::endpoint& peer, std::string_view why) {
  logging::log_message(logging::LogLevel::Warn, logging::daemon_target,
                       "Refused connection from {}: it belongs to another user ({})", peer, why);
}

std::expected<platform::PeerOwner, platform::OsError> look_up(const asio::ip::tcp::endpoint& own,
                                                              const asio::ip::tcp::endpoint& peer) {
  if (!own.address().is_v4() || !peer.address().is_v4()) {
    return std::unexpected(platform::OsError::c_library(EAFNOSUPPORT));
  }
  const platform::ConnectionEnds ends{own.address().to_v4().to_uint(), own.port(),
                                      peer.address().to_v4().to_uint(), peer.port()};
  if (thread_lookup != nullptr) return thread_lookup->owner_of(ends);
  platform::PeerLookup lookup;
  return lookup.owner_of(ends);
}

}  // namespace

bool client_is_own_user(const asio::ip::tcp::endpoint& own, const asio::ip::tcp::endpoint& peer) {
  const auto owner = look_up(own, peer);
  if (owner && owner->own_user) return true;
  if (logging::level_enabled(logging::LogLevel::Warn)) {
    log_refusal(peer, owner
                          ? owner->user
                          : "its user cannot be established: " + platform::describe(owner.error()));
  }
  return false;
}

ThreadPeerLookup::ThreadPeerLookup(platform::PeerLookup& lookup) : previous_(thread_lookup) {
  thread_lookup = &lookup;
}

ThreadPeerLookup::~ThreadPeerLookup() {
  thread_lookup = previous_;
}

}  // namespace marblecove::service
