// The log lines of the commands a connection carries out reach standard
// error before their replies reach the client, and a pipelined burst's lines
// go out together. Standard error is a sequenced-packet socket here, so that
// each write arrives as one message. init_console_logging() works once per
// process, so this file holds a single test.
#include <gtest/gtest.h>

#include <csignal>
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

// Sends a burst of reservations and checks, as each reply arrives, that its
// log line was written before it; gives the number of writes.
std::size_t expect_lines_before_replies(testing::InProcessServer& server,
                                        testing::PacketStderr& captured) {
  auto client = testing::TestClient::connect(server.port());
  EXPECT_TRUE(client);
  if (!client) return 0;

  constexpr int burst = 16;
  std::string lines;
  for (int i = 0; i < burst; ++i) lines += "{\"action\":\"RequestPath\"}\n";
  client->send(lines);  // one send: the daemon reads the burst whole

  std::string logged;
  std::size_t writes = 0;
  for (int i = 0; i < burst; ++i) {
    const auto reply = client->read_line();
    EXPECT_TRUE(reply);
    if (!reply) break;
    const auto response =
        protocol::decode_response(std::string_view(*reply).substr(0, reply->size() - 1));
    EXPECT_TRUE(response && response->message) << *reply;
    if (!response || !response->message) break;
    for (const std::string& write : captured.writes()) {
      logged += write;
      ++writes;
    }
    EXPECT_NE(logged.find(" for key " + *response->message + "\n"), std::string::npos)
        << "the reply to command " << i << " arrived before its log line";
  }
  EXPECT_LT(writes, static_cast<std::size_t>(burst)) << "one write per line, not per burst";
  return writes;
}

// On a thread of its own, as in the tests of connections, and on a worker
// that writes its log at the end of each pass, as in the daemon.
TEST(LogBeforeReply, EachReservationIsOnStandardErrorBeforeItsReplyArrives) {
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("MARBLECOVE_LOG", "info", 1);
  ::setenv("MARBLECOVE_LOG_STYLE", "never", 1);
  testing::PacketStderr captured;
  logging::init_console_logging();
  testing::ScratchDirectory scratch;
  testing::TmpdirOverride tmpdir(scratch.path().string());
  for (const bool in_passes : {false, true}) {
    SCOPED_TRACE(in_passes ? "in passes" : "plain");
    testing::InProcessServer server(1, in_passes);
    expect_lines_before_replies(server, captured);
  }
}

}  // namespace
}  // namespace marblecove::service
