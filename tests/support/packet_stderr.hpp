#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace marblecove::testing {

// Leads standard error into one end of a sequenced-packet socket pair.
class PacketStderr {
 public:
  PacketStderr() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      throw std::runtime_error("socketpair");
    }
    reader_ = ends[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  PacketStderr(const PacketStderr&) = delete;
  PacketStderr& operator=(const PacketStderr&) = delete;
  ~PacketStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(reader_);
  }

  // The writes made so far, one string each, without waiting for more.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    std::string buffer(1 << 16, '\0');
    for (ssize_t n; (n = ::recv(reader_, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
      out.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
  }

  // Closes the reading end: every later write to standard error fails.
  void close_reader() {
    ::close(reader_);
    reader_ = -1;
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
};

}  // namespace marblecove::testing
