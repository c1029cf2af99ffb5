#include "client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/scripted_server.hpp"
#include "protocol/decode_command.hpp"
#include "service/in_process_server.hpp"
#include "support/temp_directory.hpp"

namespace marblecove {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class ClientAgainstServer : public ::testing::Test {
 protected:
  Client connect() {
    auto client = Client::connect("127.0.0.1", server_.port());
    if (!client) throw std::runtime_error(describe(client.error()));
    return std::move(*client);
  }

  testing::ScratchDirectory scratch_;
  testing::TmpdirOverride tmpdir_{scratch_.path().string()};
  testing::InProcessServer server_;
};

TEST_F(ClientAgainstServer, EveryCallOnOneConnection) {
  Client client = connect();
  ASSERT_TRUE(client.ping());
  EXPECT_EQ(client.last_reply_line(),
            R"({"status":"Ok","message":"pong","path":null,"keys":null})");

  const auto first = client.request_path();
  const auto second = client.request_path();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, scratch_.path() / ("marblecove_" + first->key));
  EXPECT_NE(first->key, second->key);

  EXPECT_EQ(client.get_path(first->key).value(), std::optional(first->path));
  EXPECT_THAT(client.list_keys().value(), UnorderedElementsAre(first->key, second->key));

  ASSERT_TRUE(client.delete_key(first->key));
  EXPECT_EQ(client.get_path(first->key).value(), std::nullopt);
  EXPECT_EQ(client.last_reply_line(),
            R"({"status":"Error","message":"Key not found","path":null,"keys":null})");
  EXPECT_TRUE(client.delete_key(first->key)) << "deleting an unknown key succeeds too";
  EXPECT_THAT(client.list_keys().value(), UnorderedElementsAre(second->key));
}

TEST_F(ClientAgainstServer, PathsThatNeedEscapesTravelIntact) {
  const service::ShelfKey key = service::make_shelf_key().value();
  const std::string directory = "/tmp/with \"quotes\"\\ and\nnewline \xF0\x9F\x98\x80";
  server_.registry().insert(key, directory);
  Client client = connect();
  const std::filesystem::path path = directory + "/marblecove_" + key.text();
  EXPECT_EQ(client.get_path(key.text()).value(), std::optional(path));
  EXPECT_THAT(client.list_keys().value(), UnorderedElementsAre(key.text()));
}

// The daemon hands out only keys that need no escapes, but the client takes
// any key text, both ways.
TEST(Client, KeysThatNeedEscapesTravelIntact) {
  const std::string key = "quote\" backslash\\ tab\t nul" + std::string(1, '\0') + " \xC3\xA9";
  {
    testing::ScriptedServer server(R"({"status":"Ok","message":null,"path":"/tmp/p","keys":null})"
                                   "\n");
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->get_path(key).value(), std::optional(std::filesystem::path("/tmp/p")));
    std::string_view sent = server.received();
    ASSERT_TRUE(sent.ends_with('\n'));
    sent.remove_suffix(1);
    const auto command = protocol::decode_command(sent);
    ASSERT_TRUE(command) << sent;
    EXPECT_EQ(command->key, key);
  }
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
  const auto result = client.get_path("bad\xff");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ClientError::Kind::InvalidKey);
  EXPECT_TRUE(client.ping());
}

TEST(Client, CannotConnectWhereNothingListens) {
  std::uint16_t free_port = 0;
  {
    testing::ScriptedServer taken("");
    free_port = taken.port();
    (void)Client::connect("127.0.0.1", free_port);
  }
  const auto client = Client::connect("127.0.0.1", free_port);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ClientError::Kind::CannotConnect);
  EXPECT_THAT(client.error().reason, HasSubstr("Connection refused"));
  EXPECT_EQ(Client::connect("not an address", 1).error().kind, ClientError::Kind::CannotConnect);
}

struct MisbehaviourCase {
  std::string name;
  std::string answer;  // what the server sends before it closes
  ClientError::Kind kind;
};

TEST(Client, RepliesThatAreMissingOrMalformedAreTold) {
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
    testing::ScriptedServer server(c.answer);
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    const auto result = client->ping();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
  }
}

TEST(Client, AReplyInManyPiecesWithCarriageReturnIsOneReply) {
  testing::ScriptedServer server(
      "{\"status\":\"Ok\",\"message\":\"pong\",\"path\":null,\"keys\":null}\r\n");
  auto client = Client::connect("127.0.0.1", server.port());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->ping());
  EXPECT_EQ(server.received(), "{\"action\":\"Ping\"}\n");
}

TEST(Client, ShutdownSucceedsWhenTheServerClosesAndNotWhenItAnswers) {
  {
    testing::ScriptedServer server("");
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->shutdown());
    EXPECT_EQ(server.received(), "{\"action\":\"Shutdown\"}\n");
    EXPECT_EQ(client->ping().error().kind, ClientError::Kind::Closed) << "the connection is gone";
  }
  {
    testing::ScriptedServer server(
        "{\"status\":\"Ok\",\"message\":\"pong\",\"path\":null,\"keys\":null}\n");
    auto client = Client::connect("127.0.0.1", server.port());
    ASSERT_TRUE(client);
    const auto result = client->shutdown();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ClientError::Kind::InvalidReply);
  }
}

}  // namespace
}  // namespace marblecove
