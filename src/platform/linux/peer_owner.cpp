#include "platform/peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace marblecove::platform {

namespace {

// The state the kernel reports for a request that a listener has not yet
// turned into a socket (TCP_NEW_SYN_RECV; <netinet/tcp.h> does not name it).
constexpr std::uint8_t state_being_accepted = 12;

// The timer the kernel reports for the remainder of a connection closed on
// that side (a time-wait socket, whichever state it stands for).
constexpr std::uint8_t timer_of_closed_remainder = 3;

struct Diagnosis {
  std::uint32_t uid;
  std::uint8_t state;
  std::uint8_t timer;
};

// Asks the kernel, through the socket-diagnostics socket `channel`, about
// the one TCP socket whose own end and remote end are `socket`'s; a zero
// remote end asks for the listener on the own end. ENOENT when there is
// none. Takes only the reply that carries this request's `sequence` number.
std::expected<Diagnosis, OsError> diagnose(int channel, std::uint32_t sequence,
                                           const ConnectionEnds& socket) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No NLM_F_DUMP: the kernel finds this one socket by its address pair.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // Addresses and ports in network order.
  message.request.id.idiag_sport = htons(socket.own_port);
  message.request.id.idiag_dport = htons(socket.peer_port);
  message.request.id.idiag_src[0] = htonl(socket.own_address);
  message.request.id.idiag_dst[0] = htonl(socket.peer_address);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(channel, &message, sizeof message, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return std::unexpected(OsError{errno});

  // The kernel answers at once, within the send; a reply is one message of
  // a few hundred bytes.
  alignas(nlmsghdr) char reply[1024];
  for (;;) {
    ssize_t got;
    do {
      got = ::recv(channel, reply, sizeof reply, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(OsError{errno == EAGAIN ? EPROTO : errno});
    auto length = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_seq != sequence) continue;  // an answer to an earlier request
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return std::unexpected(OsError{error->error < 0 ? -error->error : EPROTO});
      }
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        return Diagnosis{found->idiag_uid, found->idiag_state, found->idiag_timer};
      }
    }
  }
}

// This socket's own address and its peer's, both IPv4.
std::expected<ConnectionEnds, OsError> ends_of(int descriptor) {
  sockaddr_in self{};
  sockaddr_in other{};
  socklen_t length = sizeof self;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    return std::unexpected(OsError{errno});
  }
  length = sizeof other;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&other), &length) != 0) {
    return std::unexpected(OsError{errno});
  }
  if (self.sin_family != AF_INET || other.sin_family != AF_INET) {
    return std::unexpected(OsError{EAFNOSUPPORT});
  }
  return ConnectionEnds{ntohl(self.sin_addr.s_addr), ntohs(self.sin_port),
                        ntohl(other.sin_addr.s_addr), ntohs(other.sin_port)};
}

int open_diagnostics_socket() {
  return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

}  // namespace

PeerLookup::PeerLookup() : channel_(open_diagnostics_socket()), own_user_(::geteuid()) {}

PeerLookup::~PeerLookup() {
  if (channel_ >= 0) ::close(static_cast<int>(channel_));
}

std::expected<PeerOwner, OsError> peer_owner(std::intptr_t socket) {
  const auto ends = ends_of(static_cast<int>(socket));
  if (!ends) return std::unexpected(ends.error());
  PeerLookup lookup;
  return lookup.owner_of(*ends);
}

std::expected<PeerOwner, OsError> PeerLookup::owner_of(const ConnectionEnds& ends) {
  if (channel_ < 0) {
    // Not opened at the start: one for this lookup alone.
    PeerLookup once;
    if (once.channel_ < 0) return std::unexpected(OsError{errno});
    once.own_user_ = own_user_;
    return once.owner_of(ends);
  }
  const int channel = static_cast<int>(channel_);
  const ConnectionEnds other_end = ends.seen_from_peer();
  auto found = diagnose(channel, ++sequence_, other_end);
  if (found && found->state == state_being_accepted) {
    // A request still in the listener's queue has no owner of its own; the
    // socket it becomes takes the listener's.
    found = diagnose(channel, ++sequence_, {other_end.own_address, other_end.own_port, 0, 0});
  }
  if (!found) return std::unexpected(found.error());
  // A connection closed on that side lingers as a remainder that the kernel
  // reports with uid 0: that is nobody's, least of all root's. A client that
  // closes right after connecting (or after sending its commands) leaves
  // one at once, reported in the state it stands for (FIN_WAIT2 among them),
  // so the timer tells it, not the state alone.
  if (found->state == TCP_TIME_WAIT || found->timer == timer_of_closed_remainder) {
    return std::unexpected(OsError{ENOTCONN});
  }
  if (found->uid == own_user_) return PeerOwner{true, {}};
  return PeerOwner{false, "uid " + std::to_string(found->uid)};
}

}  // namespace marblecove::platform
