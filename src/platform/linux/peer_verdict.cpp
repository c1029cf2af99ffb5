#include "platform/linux/peer_verdict.hpp"

#include <netinet/tcp.h>

namespace marblecove::platform::linux_backend {

namespace {

// The state of a request that a listener has not yet turned into a socket
// (TCP_NEW_SYN_RECV; <netinet/tcp.h> does not name it).
constexpr std::uint8_t state_new_syn_recv = 12;

// The timer the kernel reports for a closed connection's remainder.
constexpr std::uint8_t timer_of_closed_remainder = 3;

bool same_ends(const ConnectionEnds& a, const ConnectionEnds& b) {
  return a.own_address == b.own_address && a.own_port == b.own_port &&
         a.peer_address == b.peer_address && a.peer_port == b.peer_port;
}

bool is_connected_state(std::uint8_t state) {
  return state == TCP_ESTABLISHED || state == TCP_FIN_WAIT1 || state == TCP_FIN_WAIT2 ||
         state == TCP_CLOSE_WAIT;
}

// The listener at the asked socket's own end, held by a process.
bool is_listener_at(const ConnectionEnds& asked, const SocketAnswer& answer) {
  return answer.state == TCP_LISTEN && answer.inode != 0 &&
         answer.ends.own_address == asked.own_address && answer.ends.own_port == asked.own_port &&
         answer.ends.peer_address == 0 && answer.ends.peer_port == 0;
}

bool is_closed_remainder(const SocketAnswer& answer) {
  return answer.state == TCP_TIME_WAIT || answer.timer == timer_of_closed_remainder ||
         answer.inode == 0;
}

bool is_being_accepted(const SocketAnswer& answer) {
  return answer.state == TCP_SYN_RECV || answer.state == state_new_syn_recv ||
         (answer.state == TCP_ESTABLISHED && answer.inode == 0);
}

}  // namespace

AnswerVerdict judge_answer(Asker asker, const ConnectionEnds& asked, const SocketAnswer& answer) {
  if (asker != Asker::Daemon && is_listener_at(asked, answer)) return AnswerVerdict::Owner;
  if (asker == Asker::ClientAboutListener || !same_ends(asked, answer.ends)) {
    return AnswerVerdict::NotAsked;
  }
  // Before the remainder test: a request has no inode either.
  if (is_being_accepted(answer)) {
    return asker == Asker::Client ? AnswerVerdict::AskListener : AnswerVerdict::NotAsked;
  }
  if (is_closed_remainder(answer)) return AnswerVerdict::Closed;
  if (is_connected_state(answer.state)) return AnswerVerdict::Owner;
  return AnswerVerdict::NotAsked;
}

}  // namespace marblecove::platform::linux_backend
