// Scenario 4: bad input in volume beside clients that use the daemon
// correctly.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "stress/figures.hpp"
#include "stress/stress_support.hpp"
#include "support/temp_directory.hpp"
#include "text/utf8.hpp"

namespace marblecove::stress {
namespace {

using testing::DaemonProcess;
using testing::pong_reply;

std::string repeat(char c, std::size_t count) {
  return std::string(count, c);
}

// One piece of bad input of the given kind, and what the daemon answers to
// it followed by a Ping: lines that are not commands get no reply and leave
// the connection open (the Ping is answered); a line that is not UTF-8, is
// too long or lacks a key ends the connection without a reply.
struct BadInput {
  std::string bytes;
  std::string replies;
};

BadInput bad_input(int kind, std::mt19937& random) {
  const std::string pong(pong_reply);
  switch (kind) {
    case 0: {  // random bytes, newlines included
      std::string bytes(4096, '\0');
      for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
      // Lines before the first one that is not UTF-8 are ignored; that one
      // ends the connection.
      return {bytes + "\n", text::is_valid_utf8(bytes) ? pong : ""};
    }
    case 1:  // invalid UTF-8 inside an otherwise good command
      return {"{\"action\":\"Ping\",\"x\":\"\xC3\x28\xFF\"}\n", ""};
    case 2:  // a 2 MiB line
      return {"{\"action\":\"Ping\",\"x\":\"" + repeat('x', 2 << 20) + "\"}\n", ""};
    case 3:  // nesting a million deep, never closed, within the line bound
      return {"{\"action\":\"Ping\",\"x\":" + repeat('[', 1'000'000) + "\n", pong};
    case 4:  // commands that need a key, without one
      return {random() % 2 == 0 ? "{\"action\":\"GetPath\"}\n" : "[\"Delete\",null]\n", ""};
    default:  // JSON-like garbage: no action name or HTTP word can be spelt
    {
      static constexpr std::string_view alphabet = "{}[]\":,\\u0aZ \t\r\n-+.eEtrufalsn";
      std::string text;
      for (int i = 0; i < 2000; ++i) text += alphabet[random() % alphabet.size()];
      return {text + "\n", pong};
    }
  }
}

// Sends bad input, then a Ping and the end of its stream, and reads until
// the daemon closes. True when the replies are exactly the expected ones.
bool send_bad_input(int kind, std::mt19937& random) {
  auto client = connect_to_daemon();
  if (!client) return false;
  const BadInput input = bad_input(kind, random);
  client->send(input.bytes);
  client->send(ping_line);
  client->finish_sending();
  return client->read_until_closed() == input.replies;
}

struct GoodClientResult {
  std::vector<std::string> kept_keys;
  std::size_t commands = 0;
  std::size_t wrong_replies = 0;
};

// Reserves, looks up and deletes keys with exact checks of every reply,
// keeping every third key.
GoodClientResult run_good_client(std::size_t rounds) {
  GoodClientResult result;
  auto client = connect_to_daemon();
  if (!client) {
    ++result.wrong_replies;
    return result;
  }
  for (std::size_t round = 0; round < rounds; ++round) {
    const auto reservation = parse_reservation(client->request(request_path_line).value_or(""));
    if (!reservation) {
      ++result.wrong_replies;
      return result;
    }
    if (client->request(get_path_line(reservation->key)) != path_reply(reservation->path)) {
      ++result.wrong_replies;
    }
    if (client->request(ping_line) != pong_reply) ++result.wrong_replies;
    result.commands += 3;
    if (round % 3 == 0) {
      result.kept_keys.push_back(reservation->key);
    } else {
      if (client->request(delete_line(reservation->key)) != deleted_reply) {
        ++result.wrong_replies;
      }
      ++result.commands;
    }
  }
  return result;
}

TEST(Stress, BadInputEndsOnlyItsOwnConnections) {
  constexpr int bad_clients = 50;
  constexpr int bad_rounds = 6;
  constexpr int good_clients = 10;
  constexpr std::size_t good_rounds = 150;
  testing::ScratchDirectory files;
  auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
  ASSERT_TRUE(daemon);

  std::atomic<int> bad_connections = 0;
  std::atomic<int> wrong_bad_replies = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < bad_clients; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(i));
      for (int round = 0; round < bad_rounds; ++round) {
        if (!send_bad_input((i + round) % 6, random)) ++wrong_bad_replies;
        ++bad_connections;
      }
    });
  }
  std::vector<GoodClientResult> good(good_clients);
  for (int i = 0; i < good_clients; ++i) {
    threads.emplace_back([&, i] { good[i] = run_good_client(good_rounds); });
  }
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(::kill(daemon->pid(), 0), 0) << "the daemon is gone";
  std::set<std::string> kept;
  std::size_t commands = 0;
  std::size_t wrong = 0;
  for (const GoodClientResult& result : good) {
    kept.insert(result.kept_keys.begin(), result.kept_keys.end());
    commands += result.commands;
    wrong += result.wrong_replies;
  }
  const auto listed = list_recorded_keys();
  ASSERT_TRUE(listed);
  const std::set<std::string> recorded(listed->begin(), listed->end());

  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(wrong_bad_replies, 0)
      << "a bad connection was answered against the rules, or stayed open";
  EXPECT_EQ(recorded, kept);
  report_figure("4 bad input in volume",
                fmt::format("{} bad connections (random bytes, invalid UTF-8, 2 MiB lines, "
                            "nesting 10^6 deep, missing keys, garbage) beside {} good commands: "
                            "daemon up, {} wrong replies, {} bad connections answered against "
                            "the rules, {}/{} kept records listed",
                            bad_connections.load(), commands, wrong, wrong_bad_replies.load(),
                            recorded.size(), kept.size()));
}

}  // namespace
}  // namespace marblecove::stress
