// Black-box tests of the daemon binary on its fixed port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"

namespace marblecove::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

constexpr std::string_view ping = "{\"action\":\"Ping\"}\n";
// INFO is padded to the width of ERROR, hence its two spaces. MatchesRegex must match a whole
// line, so each use appends a pattern for the message.
const std::string info_prefix =
    R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z INFO  marblecoved\] )";
const std::string error_prefix =
    R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ERROR marblecoved\] )";

// Adds the quotes but escapes nothing, so it suits only paths without characters that need
// escaping.
std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

// Everything after "] " on each line: the messages without timestamps.
std::vector<std::string> messages(const DaemonProcess& daemon) {
  std::vector<std::string> result;
  // The first "] " ends the prefix, so later brackets in a message are kept.
  for (const std::string& line : daemon.log_lines())
    result.push_back(line.substr(line.find("] ") + 2));
  return result;
}

// Both fields stay empty when the reply was not a valid reservation.
struct Reservation {
  std::string key;
  std::filesystem::path path;
};

// Checks the shape of the whole reply before cutting it up. A bad reply is recorded as a failure
// without ending the test, and the caller goes on with an empty Reservation.
Reservation reserve(TestClient& client) {
  auto reply = client.request("{\"action\":\"RequestPath\"}\n");
  // {"status":"Ok","message":"<key>","path":"<path>","keys":null}
  constexpr std::string_view head = R"({"status":"Ok","message":")";
  constexpr std::string_view middle = R"(","path":")";
  constexpr std::string_view tail = "\",\"keys\":null}\n";
  const std::string text = reply.value_or("");
  const auto split = text.find(middle);
  // The head is 26 characters long, so a key of 36 ends at 62, where `middle` must start. The
  // first character that is neither a lowercase hex digit nor a hyphen must stand there too, which
  // rules out any other character in the key. A missing `middle` gives npos and fails the same
  // comparison.
  if (!text.starts_with(head) || !text.ends_with(tail) || split != head.size() + 36 ||
      text.find_first_not_of("0123456789abcdef-", head.size()) != split) {
    ADD_FAILURE() << "unexpected reply: " << reply.value_or("(none)");
    return {};
  }
  // The path lies between `middle` and `tail`. It starts at 62 + 10 = 72, and with a tail of 15
  // characters a reply of 107 leaves a path of 20.
  const std::size_t path_start = split + middle.size();
  return {text.substr(head.size(), 36),
          std::filesystem::path(text.substr(path_start, text.size() - tail.size() - path_start))};
}

TEST(Daemon, AnnouncesItselfAnswersPingAndExitsCleanlyOnCtrlC) {
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);
  {
    auto client = TestClient::connect(DaemonProcess::port);
    ASSERT_TRUE(client);
    // A carriage return before the line feed is accepted.
    EXPECT_EQ(client->request("{\"action\":\"Ping\"}\r\n"), pong_reply);
    // The same command as an array whose first element names the action; the extra element changes
    // nothing in the reply.
    EXPECT_EQ(client->request("[\"Ping\",\"with a key\"]\n"), pong_reply);
  }
  daemon->interrupt();
  EXPECT_EQ(daemon->wait_for_exit(), 0);
  // ElementsAre fixes both the number and the order of the lines, so neither the pings nor the
  // client's leaving may log anything.
  EXPECT_THAT(
      daemon->log_lines(),
      ElementsAre(
          MatchesRegex(
              info_prefix +
              R"(MarbleCove V2 \(Shared Memory\) daemon listening on tcp://127\.0\.0\.1:56789)"),
          MatchesRegex(info_prefix + R"(Press Ctrl\+C to shut down\.)"),
          MatchesRegex(info_prefix + R"(Accepted connection from: 127\.0\.0\.1:[0-9]+)"),
          MatchesRegex(
              info_prefix +
              R"(Ctrl\+C received, cleaning up shared memory files and shutting down\.)")));
}

TEST(Daemon, ReservesDeletesAndCleansUpFilesInItsTemporaryDirectory) {
  ScratchDirectory tmpdir;
  auto daemon = DaemonProcess::start({{"TMPDIR", tmpdir.path().string()}});
  ASSERT_TRUE(daemon);
  auto client = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(client);

  // Two of the four keys get a file and two do not. One of each kind is removed by Delete, the
  // other is left for the clean-up at Ctrl+C.
  const Reservation deleted = reserve(*client);
  const Reservation kept = reserve(*client);
  const Reservation never_created = reserve(*client);
  const Reservation kept_uncreated = reserve(*client);
  EXPECT_EQ(deleted.path, tmpdir.path() / ("marblecove_" + deleted.key));
  // The temporary stream closes at the end of the statement, so the file exists with its data
  // before the next request is sent.
  std::ofstream(deleted.path) << "data";
  std::ofstream(kept.path) << "data";

  const std::string deleted_reply = R"({"status":"Ok","message":"Deleted","path":null,"keys":null})"
                                    "\n";
  EXPECT_EQ(client->request("{\"action\":\"Delete\",\"key\":\"" + deleted.key + "\"}\n"),
            deleted_reply);
  EXPECT_FALSE(std::filesystem::exists(deleted.path));
  // Deleting a key whose file was never created still answers "Deleted"; the failure shows only in
  // the log, checked below.
  EXPECT_EQ(client->request("{\"action\":\"Delete\",\"key\":\"" + never_created.key + "\"}\n"),
            deleted_reply);
  EXPECT_EQ(
      client->request("{\"action\":\"GetPath\",\"key\":\"" + kept.key + "\"}\n"),
      R"({"status":"Ok","message":null,"path":)" + quoted(kept.path) + R"(,"keys":null})" + "\n");

  daemon->interrupt();
  EXPECT_EQ(daemon->wait_for_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(kept.path));
  EXPECT_EQ(client->read_until_closed(), "") << "open connections are closed at exit";

  const auto lines = messages(*daemon);
  ASSERT_GE(lines.size(), 12u) << daemon->standard_error();
  EXPECT_EQ(lines[3], "Reserved path " + quoted(deleted.path) + " for key " + deleted.key);
  EXPECT_EQ(lines[7], "Deleting file for key " + deleted.key + ": " + quoted(deleted.path));
  EXPECT_EQ(lines[8],
            "Deleting file for key " + never_created.key + ": " + quoted(never_created.path));
  EXPECT_EQ(lines[9], "Failed to delete file " + quoted(never_created.path) +
                          ": No such file or directory (os error 2)");
  // Uses the raw line, since messages() has cut off the level.
  EXPECT_THAT(daemon->log_lines()[9], MatchesRegex(error_prefix + ".*"));
  EXPECT_EQ(lines[10], "Ctrl+C received, cleaning up shared memory files and shutting down.");
  // The order of the clean-up is left open, but not the number of lines: the key without a file
  // must not add an error line here, as it did for Delete.
  EXPECT_THAT(std::vector(lines.begin() + 11, lines.end()),
              UnorderedElementsAre("Cleaning up: " + quoted(kept.path),
                                   "Cleaning up: " + quoted(kept_uncreated.path)));
}

TEST(Daemon, ShutdownAfterPingInOneSegmentAnswersThePingAndLeavesFiles) {
  ScratchDirectory tmpdir;
  auto daemon = DaemonProcess::start({{"TMPDIR", tmpdir.path().string()}});
  ASSERT_TRUE(daemon);
  auto client = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(client);
  const Reservation reservation = reserve(*client);
  std::ofstream(reservation.path) << "data";

  // One send carries all three commands. Exactly one pong may come back before the connection
  // closes: the ping ahead of Shutdown is answered, the one behind it is not.
  client->send(std::string(ping) + "{\"action\":\"Shutdown\"}\n" + std::string(ping));
  EXPECT_EQ(client->read_until_closed(), pong_reply);
  EXPECT_EQ(daemon->wait_for_exit(), 0);
  EXPECT_TRUE(std::filesystem::exists(reservation.path)) << "Shutdown deletes nothing";
  const auto lines = messages(*daemon);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Shutdown command received. Exiting immediately.");
  EXPECT_THAT(daemon->standard_error(), ::testing::Not(::testing::HasSubstr("Ctrl+C received")));
}

TEST(Daemon, ExitsWithStatusOneWhenThePortIsTaken) {
  // Takes the port before the daemon starts, and must hold it until the daemon has exited, or the
  // daemon could bind it after all.
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);

  // Waiting for the daemon to listen would be pointless, as it cannot get the port.
  auto daemon = DaemonProcess::start({}, /*wait_until_listening=*/false);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(daemon->wait_for_exit(), 1);
  ::close(listener);
  // Compares all of standard error, so the banner must not appear before the error.
  EXPECT_EQ(daemon->standard_error(), "Error: Address already in use (os error 98)\n");
}

TEST(Daemon, CtrlCWithAnIdleClientAndAnEmptyRegistryLogsNoCleanUp) {
  auto daemon = DaemonProcess::start({{"MARBLECOVE_LOG", "info"}});
  ASSERT_TRUE(daemon);
  auto idle = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(idle);
  idle->send("{\"action\":");  // half a command, never finished
  // Connections are accepted in the order they arrive, so a pong on this later one shows that the
  // idle client was accepted before the Ctrl+C. It also shows that half a command holds up nobody
  // else.
  ASSERT_EQ(TestClient::connect(DaemonProcess::port)->request(ping), pong_reply);

  daemon->interrupt();
  EXPECT_EQ(daemon->wait_for_exit(), 0);
  // The unfinished command gets no reply, not even an error, and its connection closes with the
  // daemon.
  EXPECT_EQ(idle->read_until_closed(), "");
  const auto lines = messages(*daemon);
  ASSERT_FALSE(lines.empty());
  // With no keys reserved, no "Cleaning up" line may follow, so this one must be the last.
  EXPECT_EQ(lines.back(), "Ctrl+C received, cleaning up shared memory files and shutting down.");
}

}  // namespace
}  // namespace marblecove::testing
