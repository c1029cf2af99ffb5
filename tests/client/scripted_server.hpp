#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marblecove::testing {

// A loopback server that misbehaves on purpose. For each connection, one
// after another, it reads until the first line feed, sends `answer` one byte
// per write (so the client sees it in as many pieces as possible) and then
// closes the connection, or, with Ending::KeepOpen, leaves it open and silent
// until the server goes away. It listens on a loopback port of its own, or
// on `listener` when given one that already listens (which it then owns).
class ScriptedServer {
 public:
  enum class Ending { Close, KeepOpen };

  explicit ScriptedServer(std::string answer, Ending ending = Ending::Close, int listener = -1)
      : answer_(std::move(answer)), ending_(ending), listener_(listener) {
    sockaddr_in address{};
    if (listener_ < 0) {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::listen(listener_, 16);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // Wakes the thread wherever it waits (in accept() when no client came, in
  // recv() when a client never sent its line) and joins it, so that a test
  // whose assertion failed early ends at once instead of hanging.
  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ::shutdown(listener_, SHUT_RDWR);
      for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    thread_.join();
    for (const int connection : connections_) ::close(connection);
    ::close(listener_);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The bytes received so far, each connection's up to and including its
  // first line feed, one connection after another.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      {
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        if (stopping_) return;
      }
      char byte = 0;
      while (::recv(connection, &byte, 1, 0) == 1) {
        std::lock_guard lock(mutex_);
        received_.push_back(byte);
        if (byte == '\n') break;
      }
      for (const char c : answer_) ::send(connection, &c, 1, MSG_NOSIGNAL);
      if (ending_ == Ending::Close) ::shutdown(connection, SHUT_RDWR);
    }
  }

  const std::string answer_;
  const Ending ending_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string received_;          // under mutex_
  std::vector<int> connections_;  // under mutex_ until the thread ends; closed by the destructor
  bool stopping_ = false;         // under mutex_
  std::thread thread_;
};

}  // namespace marblecove::testing
