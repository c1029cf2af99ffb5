#include "service/serve_connection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "service/in_process_server.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"

namespace marblecove::service {
namespace {

using testing::pong_reply;
using testing::TestClient;

constexpr std::string_view ping = "{\"action\":\"Ping\"}\n";
constexpr std::string_view not_found_reply =
    "{\"status\":\"Error\",\"message\":\"Key not found\",\"path\":null,\"keys\":null}\n";

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A Ping line of exactly `length` bytes before its newline, padded by a
// skipped member.
std::string ping_of_length(std::size_t length) {
  const std::string head = R"({"action":"Ping","pad":")";
  const std::string tail = "\"}";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail + "\n";
}

std::string nested_ping(std::size_t depth) {
  return R"({"action":"Ping","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}\n";
}

class ServeConnection : public ::testing::Test {
 protected:
  TestClient connect() {
    auto client = TestClient::connect(server_.port());
    if (!client) throw std::runtime_error("cannot connect to the in-process server");
    return std::move(*client);
  }

  testing::InProcessServer server_;
};

// Bytes sent in one write, and every byte the server sends back before the
// connection is still usable (a later Ping is answered) or closed.
struct ExchangeCase {
  std::string name;
  std::string input;
  std::string replies;
  bool closes;

  friend void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }
};

class Exchanges : public ServeConnection, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchanges, RepliesExactlyAndKeepsOrClosesTheConnection) {
  const ExchangeCase& c = GetParam();
  TestClient client = connect();
  client.send(c.input);
  if (c.closes) {
    EXPECT_EQ(client.read_until_closed(), c.replies);
    return;
  }
  std::string received;
  while (received.size() < c.replies.size()) {
    auto line = client.read_line();
    ASSERT_TRUE(line) << "after " << received;
    received += *line;
  }
  EXPECT_EQ(received, c.replies);
  EXPECT_EQ(client.request(ping), pong_reply) << "the connection stays open";
}

const std::string pong(pong_reply);

INSTANTIATE_TEST_SUITE_P(
    Lines, Exchanges,
    ::testing::Values(
        ExchangeCase{"PingWithLineFeed", "{\"action\":\"Ping\"}\n", pong, false},
        ExchangeCase{"PingWithCarriageReturnLineFeed", "{\"action\":\"Ping\"}\r\n", pong, false},
        ExchangeCase{"BlanksAroundTheObject", " \t{\"action\":\"Ping\"}\t  \n", pong, false},
        ExchangeCase{"PingWithAKey", "{\"action\":\"Ping\",\"key\":\"k\"}\n", pong, false},
        ExchangeCase{"TwoCommandsInOneSegment", "[\"Ping\",null]\n[\"GetPath\",\"nope\"]\n",
                     pong + std::string(not_found_reply), false},
        ExchangeCase{
            "IgnoredLinesGetNoReply",
            "\n   \nnot json\n{\"action\":\"Pong\"}\n{\"action\":\"Ping\"} x\n" + std::string(ping),
            pong, false},
        ExchangeCase{"LineLongerThanTheReadBuffer", ping_of_length(100'000), pong, false},
        ExchangeCase{"LineOfExactlyTheLongestLength", ping_of_length(1 << 20), pong, false},
        ExchangeCase{"DeeplyNestedSkippedValue", nested_ping(50'000), pong, false},
        ExchangeCase{"ManyPipelinedCommands", repeat(ping, 5000), repeat(pong, 5000), false},
        ExchangeCase{
            "InvalidUtf8EndsServing",
            std::string(ping) + "{\"action\":\"Ping\",\"x\":\"\xff\"}\n" + std::string(ping), pong,
            true},
        ExchangeCase{"MissingKeyEndsServing",
                     std::string(ping) + "{\"action\":\"GetPath\"}\n" + std::string(ping), pong,
                     true},
        ExchangeCase{"DeleteWithoutKeyEndsServing", "[\"Delete\",null]\n" + std::string(ping), "",
                     true},
        ExchangeCase{"OverLongLineEndsServing",
                     std::string(ping) + ping_of_length((1 << 20) + 1) + std::string(ping), pong,
                     true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServeConnection, LastLineWithoutNewlineIsAnsweredAtEndOfStream) {
  TestClient client = connect();
  client.send("{\"action\":\"Ping\"}\n{\"action\":\"Ping\"}");
  client.finish_sending();
  EXPECT_EQ(client.read_until_closed(), pong + pong);
}

// The end of stream can arrive together with lines of any length, with or
// without their last newline; every line is answered, then the server closes.
TEST_F(ServeConnection, EndOfStreamAfterLinesOfAnyLengthIsSeen) {
  for (std::size_t length : {30, 62, 63, 64, 65, 127, 128, 8191, 8192, 8193, 70000}) {
    for (bool newline : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << length << (newline ? " with" : " without") << " newline");
      std::string line = ping_of_length(length);
      if (!newline) line.pop_back();
      TestClient client = connect();
      client.send(line);
      client.finish_sending();
      EXPECT_EQ(client.read_until_closed(), pong);
    }
  }
}

TEST_F(ServeConnection, CommandSplitAcrossManySegmentsIsAnswered) {
  TestClient client = connect();
  for (char c : std::string_view("{\"action\":\"Ping\"}")) {
    client.send(std::string(1, c));
    std::this_thread::yield();
  }
  EXPECT_EQ(client.request("\n"), pong);
}

TEST_F(ServeConnection, BurstOfLargeRepliesIsWrittenWholeAndInOrder) {
  for (int i = 0; i < 2000; ++i) server_.registry().insert(make_shelf_key().value(), "/tmp/x");
  TestClient client = connect();
  // Each ListKeys reply is about 80 KiB, so the burst crosses the flush
  // threshold several times.
  client.send(repeat("[\"ListKeys\",null]\n", 20) + std::string(ping));
  for (int i = 0; i < 20; ++i) {
    auto line = client.read_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(
        line->starts_with("{\"status\":\"Ok\",\"message\":null,\"path\":null,\"keys\":[\""));
    EXPECT_EQ(std::count(line->begin(), line->end(), ','), 2000 + 2);
  }
  EXPECT_EQ(client.read_line(), pong);
}

TEST_F(ServeConnection, UnencodableReplyEndsServingButKeepsTheReservation) {
  testing::ScratchDirectory scratch;
  testing::TmpdirOverride invalid_tmpdir(scratch.path().string() + "/\xff");
  TestClient client = connect();
  client.send(std::string(ping) + "{\"action\":\"RequestPath\"}\n" + std::string(ping));
  EXPECT_EQ(client.read_until_closed(), pong);

  std::size_t recorded = 0;
  server_.registry().visit([&](const std::string&, const std::filesystem::path&) { ++recorded; });
  EXPECT_EQ(recorded, 1u);
}

TEST_F(ServeConnection, PeerResetMidBurstEndsOnlyItsOwnConnection) {
  for (int i = 0; i < 2000; ++i) server_.registry().insert(make_shelf_key().value(), "/tmp/x");
  TestClient other = connect();
  for (int round = 0; round < 5; ++round) {
    TestClient rude = connect();
    rude.send(repeat("[\"ListKeys\",null]\n", 200));
    rude.reset();
  }
  EXPECT_EQ(other.request(ping), pong);
  EXPECT_EQ(connect().request(ping), pong);
}

TEST_F(ServeConnection, ConnectionsAreServedIndependently) {
  TestClient idle_with_partial_line = connect();
  idle_with_partial_line.send("{\"action\":");
  TestClient failing = connect();
  failing.send("[\"GetPath\",null]\n");
  EXPECT_EQ(failing.read_until_closed(), "");
  EXPECT_EQ(connect().request(ping), pong);
  idle_with_partial_line.send("\"Ping\"}\n");
  EXPECT_EQ(idle_with_partial_line.read_line(), pong);
}

}  // namespace
}  // namespace marblecove::service
