// Black-box tests of the daemon's log lines under MARBLECOVE_LOG and
// MARBLECOVE_LOG_STYLE, with standard error led into a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "support/test_client.hpp"

namespace marblecove::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::StartsWith;

// `line` with every UTC timestamp (2025-01-31T23:59:59Z) replaced by "T".
std::string without_timestamps(std::string_view line) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  auto is_timestamp_at = [&](std::size_t at) {
    return line.size() - at >= shape.size() &&
           std::ranges::equal(line.substr(at, shape.size()), shape, [](char c, char s) {
             return s == 'd' ? c >= '0' && c <= '9' : c == s;
           });
  };
  std::string out;
  for (std::size_t at = 0; at < line.size();) {
    if (is_timestamp_at(at)) {
      out += 'T';
      at += shape.size();
    } else {
      out += line[at++];
    }
  }
  return out;
}

// Starts the daemon, makes one connection with a Ping, presses Ctrl+C and
// returns standard error as lines with the timestamps masked.
std::vector<std::string> log_lines_of_one_session(const DaemonProcess::Environment& environment) {
  auto daemon = DaemonProcess::start(environment);
  if (!daemon) return {"(daemon did not start)"};
  {
    auto client = TestClient::connect(DaemonProcess::port);
    EXPECT_TRUE(client);
    if (client) {
      EXPECT_EQ(client->request("{\"action\":\"Ping\"}\n"), pong_reply);
    }
  }
  daemon->interrupt();
  EXPECT_EQ(daemon->wait_for_exit(), 0);
  std::vector<std::string> lines;
  for (const std::string& line : daemon->log_lines()) lines.push_back(without_timestamps(line));
  return lines;
}

constexpr std::string_view listening =
    "MarbleCove V2 (Shared Memory) daemon listening on tcp://127.0.0.1:56789";
constexpr std::string_view press = "Press Ctrl+C to shut down.";
constexpr std::string_view accepted = "Accepted connection from: 127.0.0.1:";
constexpr std::string_view ctrl_c =
    "Ctrl+C received, cleaning up shared memory files and shutting down.";

std::string plain(std::string_view message) {
  return "[T INFO  marblecoved] " + std::string(message);
}

std::string coloured(std::string_view message) {
  return "\x1b[90m[\x1b[0mT \x1b[32mINFO \x1b[0m marblecoved\x1b[90m]\x1b[0m " +
         std::string(message);
}

struct SessionCase {
  std::string_view title;
  DaemonProcess::Environment environment;
  std::vector<Matcher<std::string>> lines;
};

TEST(DaemonLogging, FilterAndStyleVariablesShapeTheLines) {
  // Colour variables of the caller's environment must not decide the outcome.
  const DaemonProcess::Environment neutral = {
      {"NO_COLOR", std::nullopt}, {"CLICOLOR_FORCE", std::nullopt}, {"CLICOLOR", std::nullopt}};
  auto with = [&](DaemonProcess::Environment changes) {
    changes.insert(changes.begin(), neutral.begin(), neutral.end());
    return changes;
  };

  const SessionCase cases[] = {
      {"defaults: plain lines in a file",
       with({}),
       {Eq(plain(listening)), Eq(plain(press)), StartsWith(plain(accepted)), Eq(plain(ctrl_c))}},
      {"MARBLECOVE_LOG=warn", with({{"MARBLECOVE_LOG", "warn"}}), {}},
      {"MARBLECOVE_LOG=info/Accepted",
       with({{"MARBLECOVE_LOG", "info/Accepted"}}),
       {StartsWith(plain(accepted))}},
      {"MARBLECOVE_LOG=marblecoved=loud",
       with({{"MARBLECOVE_LOG", "marblecoved=loud"}}),
       {Eq("warning: invalid logging spec 'loud', ignoring it")}},
      {"MARBLECOVE_LOG=a/b/c, coloured",
       with({{"MARBLECOVE_LOG", "a/b/c"}, {"MARBLECOVE_LOG_STYLE", "always"}}),
       {Eq("warning: invalid logging spec 'a/b/c' (too many '/'s), ignoring it")}},
      {"MARBLECOVE_LOG_STYLE=always",
       with({{"MARBLECOVE_LOG_STYLE", "always"}}),
       {Eq(coloured(listening)), Eq(coloured(press)), StartsWith(coloured(accepted)),
        Eq(coloured(ctrl_c))}},
      {"MARBLECOVE_LOG_STYLE=Always is auto",
       with({{"MARBLECOVE_LOG", "info/Ctrl"}, {"MARBLECOVE_LOG_STYLE", "Always"}}),
       {Eq(plain(press)), Eq(plain(ctrl_c))}},
      {"CLICOLOR_FORCE colours a file",
       with({{"MARBLECOVE_LOG", "info/Ctrl"}, {"CLICOLOR_FORCE", "1"}}),
       {Eq(coloured(press)), Eq(coloured(ctrl_c))}},
      {"never beats CLICOLOR_FORCE",
       with({{"MARBLECOVE_LOG", "info/Ctrl"},
             {"MARBLECOVE_LOG_STYLE", "never"},
             {"CLICOLOR_FORCE", "1"}}),
       {Eq(plain(press)), Eq(plain(ctrl_c))}},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_THAT(log_lines_of_one_session(c.environment), ElementsAreArray(c.lines));
  }
}

// A burst's log lines are held while its commands are carried out; a
// Shutdown at its end, which ends the process at once, still finds every one
// of them on standard error, before its own line.
TEST(DaemonLogging, EveryReservationOfABurstIsLoggedBeforeShutdownEndsTheProcess) {
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);
  auto client = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(client);
  constexpr int burst = 100;
  std::string lines;
  for (int i = 0; i < burst; ++i) lines += "{\"action\":\"RequestPath\"}\n";
  client->send(lines + "{\"action\":\"Shutdown\"}\n");
  const auto replies = client->read_until_closed();
  ASSERT_TRUE(replies);
  EXPECT_EQ(std::ranges::count(*replies, '\n'), burst);
  EXPECT_EQ(daemon->wait_for_exit(), 0);

  const std::vector<std::string> logged = daemon->log_lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(logged.back().ends_with("] Shutdown command received. Exiting immediately."))
      << logged.back();
  EXPECT_EQ(std::ranges::count_if(logged,
                                  [](const std::string& line) {
                                    return line.find("] Reserved path ") != std::string::npos;
                                  }),
            burst);
}

// Connections that arrive together are accepted together, and their accept
// lines are held until the accepting worker writes them; each must still
// reach standard error before anything its connection's commands log, also
// on the workers that did not accept it: the k-th reservation line has at
// least k accept lines before it. Each client sends its command as soon as
// it is connected, so a connection handed over before its accept line was
// written would log its command first.
TEST(DaemonLogging, AcceptLinesOfABatchComeBeforeTheirConnectionsCommands) {
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);
  constexpr int count = 200;
  std::vector<TestClient> clients;
  for (int i = 0; i < count; ++i) {
    auto client = TestClient::connect(DaemonProcess::port);
    ASSERT_TRUE(client) << "connection " << i;
    ASSERT_TRUE(client->send("{\"action\":\"RequestPath\"}\n"));
    clients.push_back(std::move(*client));
  }
  for (TestClient& client : clients) EXPECT_TRUE(client.read_line());
  daemon->interrupt();
  EXPECT_EQ(daemon->wait_for_exit(), 0);

  int accept_lines = 0;
  int reservations = 0;
  for (const std::string& line : daemon->log_lines()) {
    if (line.find(accepted) != std::string::npos) ++accept_lines;
    if (line.find("] Reserved path ") == std::string::npos) continue;
    ++reservations;
    EXPECT_GE(accept_lines, reservations) << "reservation " << reservations;
  }
  EXPECT_EQ(accept_lines, count);
  EXPECT_EQ(reservations, count);
}

}  // namespace
}  // namespace marblecove::testing
