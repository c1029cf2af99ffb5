#include "service/serve_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/in_process_server.hpp"
#include "support/socket_table.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"
#include "support/wait_for.hpp"

namespace marblecove::service {
namespace {

using testing::pong_reply;
using testing::TestClient;
using testing::unread_bytes;
using testing::wait_for;
using namespace std::chrono_literals;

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
    // An orderly end of stream, not a reset, which could cost the replies.
    EXPECT_EQ(client.read_until_orderly_close(), c.replies);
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

// A web page can make a browser send an HTTP request, with command lines in
// its body, to the daemon's port: the request line ends the connection, after
// the replies to what came before it.
std::vector<ExchangeCase> http_guard_cases() {
  const std::string ping_line(ping);
  std::vector<ExchangeCase> cases;
  for (const std::string method :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    cases.push_back({method + "RequestLineEndsServing",
                     ping_line + method + " / HTTP/1.1\r\n" + ping_line, pong, true});
  }
  const auto host = [&](std::string name, std::string header) {
    cases.push_back({std::move(name), ping_line + header + "\r\n" + ping_line, pong, true});
  };
  host("HostHeaderEndsServing", "Host: 127.0.0.1:56789");
  host("HostHeaderInAnyCaseEndsServing", "hOST:127.0.0.1");
  cases.push_back(
      {"RequestLineAfterBlanksEndsServing", " \t POST / HTTP/1.1\r\n" + ping_line, "", true});
  cases.push_back({"CommandsInARequestBodyAreNeverCarriedOut",
                   "POST / HTTP/1.1\r\nContent-Length: 18\r\n\r\n" + ping_line, "", true});
  // No HTTP request: ignored like any other line that is not a command.
  const auto ignored = [&](std::string name, std::string line) {
    cases.push_back({std::move(name), line + "\n" + ping_line, pong, false});
  };
  ignored("LowerCaseMethodIsIgnored", "post / HTTP/1.1");
  ignored("MethodWithoutASpaceIsIgnored", "GET");
  ignored("MethodFollowedByATabIsIgnored", "POST\t/");
  ignored("LongerWordIsIgnored", "GETS / HTTP/1.1");
  ignored("HostnameIsIgnored", "Hostname: x");
  ignored("HostWithoutColonIsIgnored", "Host 127.0.0.1");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(HttpGuard, Exchanges, ::testing::ValuesIn(http_guard_cases()),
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

// Each byte is sent only once the server has read the one before, so every
// byte arrives in a read of its own.
TEST_F(ServeConnection, CommandSplitAcrossManySegmentsIsAnswered) {
  TestClient client = connect();
  for (char c : std::string_view("{\"action\":\"Ping\"}")) {
    ASSERT_TRUE(client.send(std::string(1, c)));
    ASSERT_TRUE(client.wait_until_delivered());
    ASSERT_TRUE(
        wait_for([&] { return unread_bytes(server_.port(), client.local_port()) == 0ul; }, 10s))
        << "the server never read the byte";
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
  // Connections are accepted in order: once this one is answered, every rude
  // one has its task.
  TestClient last = connect();
  EXPECT_EQ(last.request(ping), pong);
  EXPECT_TRUE(wait_for([&] { return server_.running_connections() == 2; }, 10s))
      << server_.running_connections() << " connection tasks still run";
}

// A client pipelines many large replies, then a line that ends serving, then
// more bytes the server never reads. Closing with those bytes unread would
// reset the connection and drop replies not yet delivered; every reply
// arrives, then an orderly end of stream.
TEST_F(ServeConnection, RepliesBeforeAnEndingLineSurviveUnreadBytesAfterIt) {
  for (int i = 0; i < 3000; ++i) server_.registry().insert(make_shelf_key().value(), "/tmp/x");
  TestClient client = connect();
  std::string pings;
  while (pings.size() < 72 * 1024) pings += ping;
  client.send(repeat("[\"ListKeys\",null]\n", 100) + "[\"GetPath\",null]\n" + pings);
  const std::optional<std::string> received = client.read_until_orderly_close();
  ASSERT_TRUE(received) << "the connection was reset";
  EXPECT_EQ(std::count(received->begin(), received->end(), '\n'), 100);
  EXPECT_TRUE(received->ends_with("\"]}\n"));
}

// The drain after such a line is bounded: a client that keeps sending is cut
// off once it has sent a few hundred KB more, or after a few seconds.
TEST_F(ServeConnection, AClientThatKeepsSendingCannotHoldTheConnection) {
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "a byte every 50 ms" : "as fast as it can");
    TestClient client = connect();
    ASSERT_TRUE(client.send("[\"GetPath\",null]\n"));
    EXPECT_EQ(client.read_until_orderly_close(), "");
    std::atomic<bool> cut_off = false;
    std::atomic<bool> give_up = false;
    std::thread sender([&] {
      const std::string chunk(trickle ? 1 : 16 * 1024, 'x');
      while (!give_up) {
        if (!client.send(chunk)) {
          cut_off = true;
          return;
        }
        if (trickle) std::this_thread::sleep_for(50ms);
      }
    });
    EXPECT_TRUE(wait_for([&] { return cut_off.load(); }, 30s));
    give_up = true;
    sender.join();
  }
}

// The drain waits without a thread: with one worker thread, another client
// is served while a drain goes on.
TEST(ServeConnectionOnOneThread, DrainingHoldsNoWorker) {
  testing::InProcessServer server(1);
  auto draining = TestClient::connect(server.port());
  ASSERT_TRUE(draining);
  ASSERT_TRUE(draining->send("[\"Delete\",null]\n"));
  ASSERT_EQ(draining->read_until_orderly_close(), "") << "the drain has begun";

  auto other = TestClient::connect(server.port());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->request(ping), pong);
  // Still draining (its time is not up, the client has not closed): bytes
  // sent now are read and dropped, not answered by a reset.
  EXPECT_TRUE(draining->send("more"));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(draining->send("more"));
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
