// The client against the in-process server and scripted servers: what needs
// nothing of one system, so that it runs on Linux and, under wine, on
// Windows too (client_posix_test.cpp holds the rest).

#include "client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "client/client_test_support.hpp"
#include "client/reply_reader.hpp"
#include "client/scripted_server.hpp"
#include "support/native_path.hpp"

namespace marblecove {
namespace {

using testing::ClientAgainstServer;
using testing::good_key;
using ::testing::HasSubstr;
using testing::reply;
using ::testing::UnorderedElementsAre;

// Runs the commands in sequence on one connection, so a reply left unread or read too far by one
// call would spoil the next.
TEST_F(ClientAgainstServer, EveryCallOnOneConnection) {
  Client client = connect();
  ASSERT_TRUE(client.ping());
  EXPECT_EQ(client.last_reply_line(),
            R"({"status":"Ok","message":"pong","path":null,"keys":null})");

  const auto first = client.request_path();
  const auto second = client.request_path();
  ASSERT_TRUE(first && second);
  // The fixture builds its TmpdirOverride before the server, so the names are reserved inside the
  // scratch directory.
  EXPECT_EQ(first->path, scratch_.path() / ("marblecove_" + first->key));
  EXPECT_NE(first->key, second->key);

  EXPECT_EQ(client.get_path(first->key).value(), std::optional(first->path));
  EXPECT_THAT(client.list_keys().value(), UnorderedElementsAre(first->key, second->key));

  ASSERT_TRUE(client.delete_key(first->key));
  // An unknown key is a successful call with an empty optional, although the reply line itself has
  // the status Error.
  EXPECT_EQ(client.get_path(first->key).value(), std::nullopt);
  EXPECT_EQ(client.last_reply_line(),
            R"({"status":"Error","message":"Key not found","path":null,"keys":null})");
  EXPECT_TRUE(client.delete_key(first->key)) << "deleting an unknown key succeeds too";
  EXPECT_THAT(client.list_keys().value(), UnorderedElementsAre(second->key));
}

TEST_F(ClientAgainstServer, PathsThatNeedEscapesTravelIntact) {
  const service::ShelfKey key = service::make_shelf_key().value();
  // Covers a quote, a backslash, a line feed and a four-byte character (U+1F600). An unescaped
  // line feed would cut the reply in two, as a reply ends at its line feed.
  const std::string directory = "/tmp/with \"quotes\"\\ and\nnewline \xF0\x9F\x98\x80";
  // The registry gets the directory alone; the path expected below has "/marblecove_" and the key
  // added to it.
  server_.registry().insert(key, testing::native_path(directory));
  Client client = connect();
  const std::filesystem::path path = testing::native_path(directory + "/marblecove_" + key.text());
  EXPECT_EQ(client.get_path(key.text()).value(), std::optional(path));
  EXPECT_THAT(client.list_keys().value(), UnorderedElementsAre(key.text()));
}

// The daemon hands out only keys that need no escapes, but the client reads
// any listed key intact.
TEST(Client, ListedKeysThatNeedEscapesTravelIntact) {
  // The NUL is added as a string of length one, because a NUL inside the literal would end the
  // conversion to std::string there.
  const std::string key = "quote\" backslash\\ tab\t nul" + std::string(1, '\0') + " \xC3\xA9";
  {
    testing::ScriptedServer server(
        R"({"status":"Ok","message":null,"path":null,"keys":["quote\" backslash\\ tab\t nul\u0000 )"
        "\xC3\xA9"
        R"("]})"
        "\n");
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    EXPECT_THAT(client->list_keys().value(), UnorderedElementsAre(key));
  }
}

TEST_F(ClientAgainstServer, AKeyThatIsNotUtf8IsRefusedWithoutEndingTheConnection) {
  Client client = connect();
  // The byte FF occurs nowhere in UTF-8. The error is InvalidKey and not a reply error, and the
  // ping below shows that the connection is still in step.
  const auto result = client.get_path("bad\xff");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ClientError::Kind::InvalidKey);
  EXPECT_TRUE(client.ping());
}

TEST(Client, CannotConnectWhereNothingListens) {
  std::uint16_t free_port = 0;
  {
    // Borrows a port number that was just free, as a fixed number might belong to some other
    // program. The server is gone at the end of this scope, and with it the listener.
    testing::ScriptedServer taken("");
    free_port = taken.port();
    (void)Client::connect("127.0.0.1", free_port);
  }
  const auto client = Client::connect("127.0.0.1", free_port);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ClientError::Kind::CannotConnect);
  EXPECT_THAT(client.error().reason, HasSubstr("Connection refused"));
  // Text that is no address is reported with the same kind as a refused connection, so callers
  // have one case to handle.
  EXPECT_EQ(Client::connect("not an address", 1).error().kind, ClientError::Kind::CannotConnect);
}

// A stuck daemon, or another program on the port that takes the command
// and never answers, must not hang the caller.
TEST(Client, AServerThatNeverAnswersTimesOutAndTheConnectionIsGone) {
  // KeepOpen matters: if the server closed after its empty answer, ping() would report Closed and
  // the time-out would go untested.
  testing::ScriptedServer server("", testing::ScriptedServer::Ending::KeepOpen);
  auto client = Client::connect("127.0.0.1", server.port(), std::chrono::milliseconds(200));
  ASSERT_TRUE(client);
  const auto result = client->ping();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ClientError::Kind::TimedOut);
  EXPECT_THAT(describe(result.error()), HasSubstr("no answer in time"));
  // After a time-out the client gives up the connection, so an answer that comes late cannot be
  // read as the reply to a later command.
  EXPECT_EQ(client->ping().error().kind, ClientError::Kind::Closed);
}

// A line without end is refused once it passes the bound, instead of growing
// the buffer until memory runs out.
TEST(ReplyReader, ALineLongerThanTheBoundIsAnInvalidReply) {
  // With 5000 bytes, no line feed and the connection kept open, neither a finished line nor a
  // close can end the read; only the bound of 1000 can, well before the ten seconds are over.
  testing::ScriptedServer server(std::string(5000, 'x'), testing::ScriptedServer::Ending::KeepOpen);
  auto stream = platform::TcpStream::connect("127.0.0.1", server.port(), std::chrono::seconds(10));
  ASSERT_TRUE(stream);
  // The content of this line does not matter, as the server's answer is fixed beforehand.
  ASSERT_TRUE(stream->send_all("{}\n"));
  ReplyReader reader(1000);
  const auto line = reader.next_line(*stream);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, ClientError::Kind::InvalidReply);
  EXPECT_EQ(line.error().reason, "a reply line longer than 1000 bytes");
}

// One way for a server to fail a ping, with the error kind that ping() must report for it; `name`
// labels the case in a failure message.
struct MisbehaviourCase {
  std::string name;
  std::string answer;  // what the server sends before it closes
  ClientError::Kind kind;
};

TEST(Client, RepliesThatAreMissingOrMalformedAreTold) {
  // The first two answers stop before any line feed and count as Closed, even when part of a line
  // came. The others are whole lines, so the fault lies in their content. The last has all four
  // members in valid JSON, but a key list where the pong should be.
  const MisbehaviourCase cases[] = {
      {"closes at once", "", ClientError::Kind::Closed},
      {"closes mid-line", R"({"status":"Ok","mess)", ClientError::Kind::Closed},
      {"not JSON", "PONG\n", ClientError::Kind::InvalidReply},
      {"a member missing", "{\"status\":\"Ok\",\"message\":\"pong\",\"path\":null}\n",
       ClientError::Kind::InvalidReply},
      {"the wrong reply", "{\"status\":\"Ok\",\"message\":null,\"path\":null,\"keys\":[]}\n",
       ClientError::Kind::InvalidReply},
  };
  for (const MisbehaviourCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own server and connection, since the answer ends the script.
    testing::ScriptedServer server(c.answer);
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    const auto result = client->ping();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
  }
}

// The carriage return before the line feed belongs to the line end and must not reach the JSON
// parser as a stray byte or make the reply invalid.
TEST(Client, AReplyInManyPiecesWithCarriageReturnIsOneReply) {
  testing::ScriptedServer server(
      "{\"status\":\"Ok\",\"message\":\"pong\",\"path\":null,\"keys\":null}\r\n");
  auto client = Client::connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->ping());
  // Compares the exact bytes sent: one compact JSON object and a single line feed, with no
  // carriage return even though the server's reply has one.
  EXPECT_EQ(server.received(), "{\"action\":\"Ping\"}\n");
}

TEST(Client, ShutdownSucceedsWhenTheServerClosesAndNotWhenItAnswers) {
  {
    testing::ScriptedServer server("");
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    // A close without a reply, which ping() reports as the error Closed, is the success that
    // shutdown() waits for.
    EXPECT_TRUE(client->shutdown());
    EXPECT_EQ(server.received(), "{\"action\":\"Shutdown\"}\n");
    EXPECT_EQ(client->ping().error().kind, ClientError::Kind::Closed) << "the connection is gone";
  }
  {
    testing::ScriptedServer server(
        "{\"status\":\"Ok\",\"message\":\"pong\",\"path\":null,\"keys\":null}\n");
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    // Even a well-formed Ok reply is a failure here, because it shows that the server is still
    // answering.
    const auto result = client->shutdown();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ClientError::Kind::InvalidReply);
  }
}

// "Key not found" is an answer to GetPath; any other error reply is not.
TEST(Client, GetPathTakesOnlyKeyNotFoundForAnUnknownKey) {
  {
    testing::ScriptedServer server(
        "{\"status\":\"Error\",\"message\":\"Key not found\",\"path\":null,\"keys\":null}\n");
    auto found = Client::connect("127.0.0.1", server.port()).value().get_path(good_key);
    // Two layers: the expected has a value because the call succeeded, and the optional inside it
    // is empty because the key is unknown.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::nullopt);
  }
  {
    testing::ScriptedServer server(
        "{\"status\":\"Error\",\"message\":\"Busy\",\"path\":null,\"keys\":null}\n");
    auto found = Client::connect("127.0.0.1", server.port()).value().get_path(good_key);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ClientError::Kind::ErrorReply);
    // The server's message is passed on unchanged as the reason.
    EXPECT_EQ(found.error().reason, "Busy");
  }
}

// One forged reply, played to both RequestPath and GetPath. reply() escapes nothing, so `key` and
// `path` are written as they should stand inside a JSON string.
struct ForgedReplyCase {
  std::string name;
  std::string key;   // in the reply to RequestPath; asked for with GetPath
  std::string path;  // in either reply
  std::string why;   // part of the InvalidReply reason
};

// Any process can listen on the daemon's port once the daemon is gone; what
// it sends must not be taken for a reserved name.
TEST(Client, RepliesWhoseKeyOrPathIsNotTheDaemonsAreRefused) {
  const std::string good(good_key);
  const ForgedReplyCase cases[] = {
      {"a path anywhere", good, "/root/.bashrc", "does not name the file marblecove_" + good},
      {"an upper-case key", "0F8FAD5B-D9CB-469F-A165-70867728950E",
       "/tmp/marblecove_0F8FAD5B-D9CB-469F-A165-70867728950E", "not a version-4 UUID"},
      {"a version-1 key", "0f8fad5b-d9cb-169f-a165-70867728950e",
       "/tmp/marblecove_0f8fad5b-d9cb-169f-a165-70867728950e", "not a version-4 UUID"},
      {"a key of another variant", "0f8fad5b-d9cb-469f-c165-70867728950e",
       "/tmp/marblecove_0f8fad5b-d9cb-469f-c165-70867728950e", "not a version-4 UUID"},
      {"a key without hyphens", "0f8fad5bd9cb469fa16570867728950e",
       "/tmp/marblecove_0f8fad5bd9cb469fa16570867728950e", "not a version-4 UUID"},
      {"a key with braces", "{" + good + "}", "/tmp/marblecove_{" + good + "}",
       "not a version-4 UUID"},
      {"a key of path text", "../../etc/passwd", "/tmp/marblecove_../../etc/passwd",
       "not a version-4 UUID"},
      {"a file name with another key", good, "/tmp/marblecove_11111111-2222-4333-8444-555555555555",
       "does not name the file"},
      {"the key in a directory", good, "/tmp/marblecove_" + good + "/.bashrc",
       "does not name the file"},
      {"the key and more", good, "/tmp/marblecove_" + good + ".sh", "does not name the file"},
      {"the key without the prefix", good, "/tmp/" + good, "does not name the file"},
      {"a directory path", good, "/tmp/marblecove_" + good + "/", "does not name the file"},
      {"a path cut short by NUL", good, "/home/u/x\\u0000/marblecove_" + good, "holds a NUL"},
  };
  for (const ForgedReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // RequestPath takes both key and path from the reply, so each of them can be forged.
      testing::ScriptedServer server(reply(c.key, c.path));
      auto client = Client::connect("127.0.0.1", server.port());
      ASSERT_TRUE(client);
      const auto reserved = client->request_path();
      ASSERT_FALSE(reserved) << reserved->path;
      EXPECT_EQ(reserved.error().kind, ClientError::Kind::InvalidReply);
      EXPECT_THAT(reserved.error().reason, HasSubstr(c.why));
    }
    {
      // A GetPath reply carries no key; the path is held against the key the caller asked for.
      // Here the test compares the error kind and leaves `why` aside.
      testing::ScriptedServer server("{\"status\":\"Ok\",\"message\":null,\"path\":\"" + c.path +
                                     "\",\"keys\":null}\n");
      auto client = Client::connect("127.0.0.1", server.port());
      ASSERT_TRUE(client);
      const auto found = client->get_path(c.key);
      ASSERT_FALSE(found) << found->value_or("(none)");
      EXPECT_EQ(found.error().kind, ClientError::Kind::InvalidReply);
    }
  }
  // The daemon's own form passes, in any directory.
  testing::ScriptedServer server(reply(good, "/var/tmp/x/marblecove_" + good));
  // The directory is the daemon's choice and is not checked; the last component alone is tied to
  // the key. This also shows that the cases above were not refused for some fault in the script.
  auto client = Client::connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->request_path());
}

// Ends `server` on another thread; false when its destructor did not return in time.
bool ends_in_time(std::unique_ptr<testing::ScriptedServer> server) {
  // The lambda holds `server` by reference, so this function may return only after the thread is
  // done with it. That holds on the path that returns true, where the future is ready.
  auto ended = std::async(std::launch::async, [&server] { server.reset(); });
  if (ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  // The thread cannot be abandoned; end the test binary instead of hanging.
  std::fputs("the scripted server did not end\n", stderr);
  // A future from std::async waits for its thread when it is destroyed, so returning would block
  // on the stuck destructor. std::_Exit runs no destructors.
  std::_Exit(1);
}

// Covers the two places where a server could wait for ever: for a connection, and for the line of
// a client that has connected.
TEST(ScriptedServer, EndsAtOnceWhenNoClientCameOrAClientNeverSentItsLine) {
  EXPECT_TRUE(ends_in_time(std::make_unique<testing::ScriptedServer>("")));
  auto server = std::make_unique<testing::ScriptedServer>("");
  auto client = Client::connect("127.0.0.1", server->port());
  ASSERT_TRUE(client);
  // `client` is still in scope, so it has neither sent a line nor closed its end; the server has
  // to stop without help from it.
  EXPECT_TRUE(ends_in_time(std::move(server)));
}

}  // namespace
}  // namespace marblecove
