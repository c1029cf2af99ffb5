#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace marblecove::testing {

// A one-connection loopback server that misbehaves on purpose: it accepts,
// reads until the first line feed, sends `answer` one byte per write (so the
// client sees it in as many pieces as possible) and then closes.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // The bytes received up to and including the first line feed.
  const std::string& received() const { return received_; }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char byte = 0;
    while (::recv(connection, &byte, 1, 0) == 1) {
      received_.push_back(byte);
      if (byte == '\n') break;
    }
    for (const char c : answer_) ::send(connection, &c, 1, MSG_NOSIGNAL);
    ::close(connection);
  }

  std::string answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string received_;
  std::thread thread_;
};

}  // namespace marblecove::testing
