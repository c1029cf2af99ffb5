// The log lines of the commands a connection carries out reach standard
// error before their replies reach the client, and the lines of one pass of
// the server's thread go out together, across connections. Standard error is
// a sequenced-packet socket here, so that each write arrives as one message.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <csignal>
#include <future>
#include <vector>
#include <cstdlib>
#include <string>

#include "logging/log.hpp"
#include "protocol/decode_response.hpp"
#include "service/in_process_server.hpp"
#include "support/packet_stderr.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"

namespace marblecove::service {
namespace {

constexpr std::string_view request_path = "{\"action\":\"RequestPath\"}\n";

// Standard error captured and the logger installed; each test runs in a
// process of its own, where the logger can be installed once.
class LogBeforeReply : public ::testing::Test {
 protected:
  LogBeforeReply() {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("MARBLECOVE_LOG", "info", 1);
    ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
    logging::init_console_logging();
  }

  // Reads one reply to RequestPath and checks that its log line was written
  // before it arrived; logged_ and writes_ gather standard error so far.
  void expect_logged_before_reply(testing::TestClient& client) {
    const auto reply = client.read_line();
    ASSERT_TRUE(reply);
    const auto response =
        protocol::decode_response(std::string_view(*reply).substr(0, reply->size() - 1));
    ASSERT_TRUE(response && response->message) << *reply;
    for (const std::string& write : captured_.writes()) {
      logged_ += write;
      ++writes_;
    }
    EXPECT_NE(logged_.find(" for key " + *response->message + "\n"), std::string::npos)
        << "a reply arrived before its log line";
  }

  testing::PacketStderr captured_;
  std::string logged_;
  std::size_t writes_ = 0;
  testing::ScratchDirectory scratch_;
  testing::TmpdirOverride tmpdir_{scratch_.path().string()};
};

TEST_F(LogBeforeReply, EachReservationIsOnStandardErrorBeforeItsReplyArrives) {
  testing::InProcessServer server(1);
  auto client = testing::TestClient::connect(server.port());
  ASSERT_TRUE(client);

  constexpr int burst = 16;
  std::string lines;
  for (int i = 0; i < burst; ++i) lines += request_path;
  client->send(lines);  // one send: the daemon reads the burst whole

  for (int i = 0; i < burst; ++i) {
    SCOPED_TRACE(i);
    expect_logged_before_reply(*client);
  }
  EXPECT_LT(writes_, static_cast<std::size_t>(burst)) << "one write per line, not per burst";
}

// Bursts that wait on several connections when the server's thread comes
// round are carried out in one pass: their lines go out in one write, and
// every reply still follows its line.
TEST_F(LogBeforeReply, ConnectionsServedInOnePassShareOneWrite) {
  testing::InProcessServer server(1);
  constexpr int connections = 8;
  constexpr int burst = 4;
  std::vector<testing::TestClient> clients;
  for (int i = 0; i < connections; ++i) {
    auto client = testing::TestClient::connect(server.port());
    ASSERT_TRUE(client);
    // A round trip: the connection is served and waits for its next line.
    ASSERT_TRUE(client->send("{\"action\":\"Ping\"}\n"));
    ASSERT_TRUE(client->read_line());
    clients.push_back(std::move(*client));
  }

  // The server's one thread is held in a handler while every burst arrives.
  std::promise<void> held;
  std::promise<void> release;
  asio::post(server.worker_context(), [&held, released = release.get_future()]() mutable {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  std::string lines;
  for (int i = 0; i < burst; ++i) lines += request_path;
  for (auto& client : clients) ASSERT_TRUE(client.send(lines));
  release.set_value();

  for (int c = 0; c < connections; ++c) {
    for (int i = 0; i < burst; ++i) {
      SCOPED_TRACE(::testing::Message() << "connection " << c << ", reply " << i);
      expect_logged_before_reply(clients[c]);
    }
  }
  EXPECT_EQ(writes_, 1u) << "one write for the pass, not one per connection";
}

}  // namespace
}  // namespace marblecove::service
