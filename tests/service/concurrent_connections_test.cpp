// Many connections at once on a shared registry, served by two threads:
// the test that the thread sanitizer build (`make test-tsan`) relies on to
// see every path where connection tasks meet.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/in_process_server.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"

namespace marblecove::service {
namespace {

using testing::pong_reply;
using testing::TestClient;

constexpr std::string_view deleted_reply =
    "{\"status\":\"Ok\",\"message\":\"Deleted\",\"path\":null,\"keys\":null}\n";

// The key of a RequestPath reply and the GetPath reply that must follow.
struct Reserved {
  std::string key;
  std::string path_reply;
};

std::optional<Reserved> parse_reserved(std::string_view reply) {
  constexpr std::string_view head = "{\"status\":\"Ok\",\"message\":\"";
  constexpr std::string_view middle = "\",\"path\":";
  const auto split = reply.find(middle);
  if (!reply.starts_with(head) || split == std::string_view::npos) return std::nullopt;
  std::string key(reply.substr(head.size(), split - head.size()));
  std::string path_reply = "{\"status\":\"Ok\",\"message\":null,\"path\":" +
                           std::string(reply.substr(split + middle.size()));
  return Reserved{std::move(key), std::move(path_reply)};
}

struct ClientOutcome {
  std::vector<std::string> kept;
  int wrong_replies = 0;
};

// Reserves, looks up and deletes keys, keeping every third, with a ListKeys
// and a Ping now and then so that walks of the registry meet its changes.
ClientOutcome run_client(std::uint16_t port, int rounds) {
  ClientOutcome outcome;
  auto client = TestClient::connect(port);
  if (!client) {
    ++outcome.wrong_replies;
    return outcome;
  }
  for (int round = 0; round < rounds; ++round) {
    const auto reserved =
        parse_reserved(client->request("{\"action\":\"RequestPath\"}\n").value_or(""));
    if (!reserved) {
      ++outcome.wrong_replies;
      return outcome;
    }
    const std::string key_member = "\"key\":\"" + reserved->key + "\"}\n";
    if (client->request("{\"action\":\"GetPath\"," + key_member) != reserved->path_reply) {
      ++outcome.wrong_replies;
    }
    if (round % 3 == 0) {
      outcome.kept.push_back(reserved->key);
    } else if (client->request("{\"action\":\"Delete\"," + key_member) != deleted_reply) {
      ++outcome.wrong_replies;
    }
    if (round % 10 == 0 && !client->request("[\"ListKeys\",null]\n")) ++outcome.wrong_replies;
    if (round % 10 == 5 && client->request("[\"Ping\",null]\n") != pong_reply) {
      ++outcome.wrong_replies;
    }
  }
  return outcome;
}

TEST(ConcurrentConnections, ManyClientsOnOneRegistryLoseNothing) {
  constexpr int clients = 16;
  constexpr int rounds = 150;
  testing::ScratchDirectory scratch;
  testing::TmpdirOverride tmpdir(scratch.path().string());
  testing::InProcessServer server;

  std::vector<ClientOutcome> outcomes(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] { outcomes[i] = run_client(server.port(), rounds); });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> kept;
  int wrong = 0;
  for (const ClientOutcome& outcome : outcomes) {
    kept.insert(outcome.kept.begin(), outcome.kept.end());
    wrong += outcome.wrong_replies;
  }
  std::set<std::string> recorded;
  server.registry().visit(
      [&](const std::string& key, const std::filesystem::path&) { recorded.insert(key); });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(recorded, kept);
}

}  // namespace
}  // namespace marblecove::service
