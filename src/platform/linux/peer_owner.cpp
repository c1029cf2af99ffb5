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

#include "platform/linux/peer_verdict.hpp"
#include "platform/network.hpp"

namespace marblecove::platform {

namespace {

using linux_backend::AnswerVerdict;
using linux_backend::Asker;
using linux_backend::SocketAnswer;

// Asks the kernel, through the socket-diagnostics socket `channel`, about
// the one TCP socket whose own end and remote end are `socket`'s; a zero
// remote end asks for the listener on the own end. ENOENT when there is
// none. Takes only the reply that carries this request's `sequence` number.
// The answer is what the kernel found, which judge_answer() holds to the
// question.
std::expected<SocketAnswer, OsError> diagnose(int channel, std::uint32_t sequence,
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
        return SocketAnswer{
            found->idiag_state, found->idiag_timer, found->idiag_uid, found->idiag_inode,
            ConnectionEnds{ntohl(found->id.idiag_src[0]), ntohs(found->id.idiag_sport),
                           ntohl(found->id.idiag_dst[0]), ntohs(found->id.idiag_dport)}};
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

PeerOwner owner_for(std::uint32_t uid, std::uint32_t own_user) {
  if (uid == own_user) return PeerOwner{true, {}};
  return PeerOwner{false, "uid " + std::to_string(uid)};
}

// The owner of the listener at the own address of `address`, when the
// kernel answers for exactly that listener.
std::optional<std::uint32_t> listener_owner(int channel, std::uint32_t& sequence,
                                            const ConnectionEnds& address) {
  const ConnectionEnds listener{address.own_address, address.own_port, 0, 0};
  const auto accepting = diagnose(channel, ++sequence, listener);
  if (!accepting || linux_backend::judge_answer(Asker::ClientAboutListener, listener,
                                                *accepting) != AnswerVerdict::Owner) {
    return std::nullopt;
  }
  return accepting->uid;
}

// Asks for the socket at the other end of the connection `ends`, and for the
// listener after it when `asker` may take one, and judges the answers.
PeerAnswer look_up(int channel, std::uint32_t& sequence, Asker asker, const ConnectionEnds& ends,
                   std::uint32_t own_user) {
  const ConnectionEnds other_end = ends.seen_from_peer();
  const auto found = diagnose(channel, ++sequence, other_end);
  if (!found) {
    // No socket holds the pair, and no listener stands in: it has gone.
    if (found.error().code == ENOENT) return std::unexpected(UnknownPeer::closed());
    return std::unexpected(UnknownPeer::system(found.error()));
  }
  switch (linux_backend::judge_answer(asker, other_end, *found)) {
    case AnswerVerdict::Owner:
      return owner_for(found->uid, own_user);
    case AnswerVerdict::Closed:
      // A daemon of another user closes a client's connection at once, so a
      // client mostly finds the daemon's end closed. The connection is
      // refused either way; the listener's owner, when it is another user,
      // only names who holds the port. Never taken as this user's: a closed
      // end proves nothing for a connection.
      if (asker == Asker::Client) {
        if (const auto owner = listener_owner(channel, sequence, other_end);
            owner && *owner != own_user) {
          return owner_for(*owner, own_user);
        }
      }
      return std::unexpected(UnknownPeer::closed());
    case AnswerVerdict::NotAsked:
      break;
    case AnswerVerdict::AskListener: {
      const ConnectionEnds listener{other_end.own_address, other_end.own_port, 0, 0};
      const auto accepting = diagnose(channel, ++sequence, listener);
      if (!accepting) return std::unexpected(UnknownPeer::system(accepting.error()));
      if (linux_backend::judge_answer(Asker::ClientAboutListener, listener, *accepting) ==
          AnswerVerdict::Owner) {
        return owner_for(accepting->uid, own_user);
      }
      break;
    }
  }
  // A listener standing in for a pair that no socket holds, or another
  // socket: it proves nothing about the other end.
  if (asker == Asker::Daemon && found->state == TCP_LISTEN) {
    return std::unexpected(UnknownPeer::closed());
  }
  return std::unexpected(UnknownPeer::system(OsError{ENOTCONN}));
}

// The accepted socket's own state: a pair of ends answered for while it is
// ESTABLISHED or CLOSE_WAIT is its peer's, since two live connections cannot
// share one.
bool still_connected(int descriptor) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  return info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT;
}

}  // namespace

std::string describe(const UnknownPeer& unknown) {
  if (unknown.cause == UnknownPeer::Cause::Closed) {
    return "it closed its end before it could be checked";
  }
  return describe(unknown.error);
}

std::expected<void, OsError> peer_lookup_available() {
  const int channel = open_diagnostics_socket();
  if (channel < 0) {
    const OsError error{errno};
    if (is_resource_exhaustion(error)) return {};
    return std::unexpected(error);
  }
  ::close(channel);
  return {};
}

PeerLookup::PeerLookup() : channel_(open_diagnostics_socket()), own_user_(::geteuid()) {}

PeerLookup::~PeerLookup() {
  if (channel_ >= 0) ::close(static_cast<int>(channel_));
}

PeerAnswer peer_owner(std::intptr_t socket) {
  const auto ends = ends_of(static_cast<int>(socket));
  if (!ends) return std::unexpected(UnknownPeer::system(ends.error()));
  const int channel = open_diagnostics_socket();
  if (channel < 0) return std::unexpected(UnknownPeer::system(OsError{errno}));
  std::uint32_t sequence = 0;
  auto answer = look_up(channel, sequence, Asker::Client, *ends, ::geteuid());
  ::close(channel);
  return answer;
}

PeerAnswer PeerLookup::owner_of_accepted(std::intptr_t socket, const ConnectionEnds& ends) {
  if (channel_ < 0) {
    // Not opened at the start: one for this lookup alone.
    PeerLookup once;
    if (once.channel_ < 0) return std::unexpected(UnknownPeer::system(OsError{errno}));
    once.own_user_ = own_user_;
    return once.owner_of_accepted(socket, ends);
  }
  auto answer = look_up(static_cast<int>(channel_), sequence_, Asker::Daemon, ends, own_user_);
  if (answer && !still_connected(static_cast<int>(socket))) {
    return std::unexpected(UnknownPeer::closed());
  }
  return answer;
}

}  // namespace marblecove::platform
