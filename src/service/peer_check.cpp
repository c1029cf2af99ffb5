#include "service/peer_check.hpp"

#include <string>

#include "logging/log.hpp"
#include "platform/peer_owner.hpp"
#include "service/endpoint_format.hpp"

namespace marblecove::service {

namespace {

thread_local platform::PeerLookup* thread_lookup = nullptr;

void log_refusal(const ConnectionSocket& stream, std::string_view why) {
  if (!logging::level_enabled(logging::LogLevel::Warn)) return;
  std::error_code error;
  const asio::ip::tcp::endpoint peer = stream.remote_endpoint(error);
  const std::string who = error ? std::string("a client that has gone") : fmt::format("{}", peer);
  logging::log_message(logging::LogLevel::Warn, logging::daemon_target,
                       "Refused connection from {}: it belongs to another user ({})", who, why);
}

}  // namespace

bool client_is_own_user(const ConnectionSocket& stream) {
  // const_cast: native_handle() is not const in Asio, though it only reads.
  const auto socket = const_cast<ConnectionSocket&>(stream).native_handle();
  const auto handle = static_cast<std::intptr_t>(socket);
  const auto owner =
      thread_lookup != nullptr ? thread_lookup->owner_of(handle) : platform::peer_owner(handle);
  if (owner && owner->own_user) return true;
  log_refusal(stream, owner
                          ? owner->user
                          : "its user cannot be established: " + platform::describe(owner.error()));
  return false;
}

ThreadPeerLookup::ThreadPeerLookup(platform::PeerLookup& lookup) : previous_(thread_lookup) {
  thread_lookup = &lookup;
}

ThreadPeerLookup::~ThreadPeerLookup() {
  thread_lookup = previous_;
}

}  // namespace marblecove::service
