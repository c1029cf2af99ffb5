#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/line_buffer.hpp"

namespace marblecove::testing {

// A blocking loopback client for tests. Every read gives up after a bound so
// that a daemon that stops answering fails the test instead of hanging it.
class TestClient {
 public:
  static std::optional<TestClient> connect(std::uint16_t port);

  TestClient(TestClient&& other) noexcept;
  TestClient& operator=(TestClient&&) = delete;
  ~TestClient();

  // False when the connection failed (reset or closed by the server).
  bool send(std::string_view bytes);
  // Closes the sending direction: the server sees end of stream.
  void finish_sending();
  // Closes at once with a reset instead of an orderly close.
  void reset();

  // One line, newline included; nothing on end of stream, error or time-out.
  std::optional<std::string> read_line();
  // Every byte until the server closes; nothing if it does not close in time.
  std::optional<std::string> read_until_closed();

  // Every byte until the server closes with an orderly end of stream;
  // nothing when the connection is reset (the kernel may have dropped reply
  // bytes then) or the server does not close in time.
  std::optional<std::string> read_until_orderly_close();

  // Sends one line and reads the reply line.
  std::optional<std::string> request(std::string_view line);

  // The client's own port, which names its connection in the system's
  // socket tables.
  std::uint16_t local_port() const;

  // Waits until the server's system has acknowledged every byte sent, so
  // that the bytes sit in the server's receive queue; false if that does
  // not happen within the read time-out.
  bool wait_until_delivered();

 private:
  explicit TestClient(int fd) : fd_(fd) {}
  bool fill();

  int fd_ = -1;
  LineBuffer lines_;
};

inline constexpr std::string_view pong_reply =
    R"({"status":"Ok","message":"pong","path":null,"keys":null})"
    "\n";

}  // namespace marblecove::testing
