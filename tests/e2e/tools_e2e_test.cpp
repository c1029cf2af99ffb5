// The marblecove command-line client and the marblecove-bench load
// generator against the real daemon on its fixed port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "client/reply_checks.hpp"
#include "client/scripted_server.hpp"
#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"
#include "support/wait_for.hpp"
#include "tools/run_program.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Every call is a CLI process of its own, so two calls share only what the daemon keeps between
// them. Tests that need another standard output, such as /dev/full, call run_program directly.
ProgramRun cli(const std::vector<std::string>& arguments) {
  return run_program(MARBLECOVE_CLI_BINARY, arguments);
}

// Accepts one connection on `listener` and reads its first line; the
// connection, for the caller to answer (or not) and close.
int accept_one_command(int listener) {
  const int connection = ::accept(listener, nullptr, nullptr);
  char byte;
  // One byte per recv, so that reading stops right at the line feed. A client that closes early
  // (0) or a failed read (-1) ends the loop too, and the connection is returned all the same.
  while (::recv(connection, &byte, 1, 0) == 1 && byte != '\n') {
  }
  return connection;
}

// Counts connections by the daemon's own log, one matching line for each. The log may trail what a
// client has already seen, so a caller either lets a later command settle it or polls this with
// wait_for.
std::size_t accepted_connections(const DaemonProcess& daemon) {
  const auto lines = daemon.log_lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.find("Accepted connection from") != std::string::npos;
  }));
}

// Gives each test a daemon of its own, started on the fixed port with TMPDIR set to a fresh
// directory. The tests can therefore predict the path of any key, and an empty `list` means that
// this test left nothing recorded.
class ToolsAgainstDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.path().string()}});
    // A fatal failure in SetUp keeps googletest from running the test body, which is why the tests
    // use daemon_ without checking it.
    ASSERT_TRUE(daemon_);
  }

  // Declared before daemon_, so it is destroyed after it: the daemon goes while its temporary
  // directory still exists.
  ScratchDirectory tmpdir_;
  std::unique_ptr<DaemonProcess> daemon_;
};

// Follows one key from reserve through get and list to delete, then asks for it again. Each
// expected output rests on the steps before it, so the order matters: `list` can be compared
// exactly because this key is the only one recorded.
TEST_F(ToolsAgainstDaemon, EveryCommandPrintsItsResultAndExitsWithItsStatus) {
  const ProgramRun ping = cli({"ping"});
  EXPECT_EQ(ping.status, 0);
  EXPECT_EQ(ping.out, "pong\n");
  EXPECT_EQ(ping.err, "");

  const ProgramRun reserve = cli({"reserve"});
  ASSERT_EQ(reserve.status, 0) << reserve.err;
  const std::size_t tab = reserve.out.find('\t');
  // The output is KEY, tab, PATH, line feed. A key is 36 characters, 32 hexadecimal digits and 4
  // hyphens, so the first tab stands at index 36.
  ASSERT_TRUE(tab == 36 && reserve.out.ends_with('\n')) << reserve.out;
  const std::string key = reserve.out.substr(0, tab);
  EXPECT_TRUE(is_daemon_key(key)) << key;
  // The 2 takes off the tab and the final line feed. For a path of 20 characters the output has 36
  // + 1 + 20 + 1 = 58, and 58 - 36 - 2 = 20 are copied.
  const std::string path = reserve.out.substr(tab + 1, reserve.out.size() - tab - 2);
  EXPECT_EQ(path, (tmpdir_.path() / ("marblecove_" + key)).string());

  const ProgramRun get = cli({"get", key});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, path + "\n");

  const ProgramRun list = cli({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, key + "\n");

  const ProgramRun deleted = cli({"delete", key});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out, "");
  EXPECT_EQ(deleted.err, "");

  const ProgramRun missing = cli({"get", key});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "marblecove: key not found: " + key + "\n");

  // With no keys the output is empty, not a blank line; other tests compare with "" to show that
  // nothing stayed recorded.
  const ProgramRun empty = cli({"list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

// Compares the CLI with the daemon itself: each command is also sent by hand over a TestClient
// connection, and the CLI has to print that very reply line. The key is reserved by hand as well,
// so that `get` and `list` have something to show.
TEST_F(ToolsAgainstDaemon, JsonPrintsTheReplyLineAsTheDaemonSentIt) {
  auto client = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(client);
  const auto reserved = client->request("{\"action\":\"RequestPath\"}\n");
  ASSERT_TRUE(reserved);
  const std::string_view message_member = "\"message\":\"";
  const std::size_t message = reserved->find(message_member);
  ASSERT_NE(message, std::string::npos) << *reserved;
  // The key follows the opening quote of the message value. In a reply that begins
  // {"status":"Ok","message":" the member is found at index 15 and is 11 characters long, so the
  // key is the 36 characters from index 26.
  const std::string key = reserved->substr(message + message_member.size(), 36);
  ASSERT_TRUE(is_daemon_key(key)) << *reserved;

  struct JsonCase {
    std::vector<std::string> arguments;
    std::string command;  // the same command sent by hand, for the expected line
    int status;
  };
  // --json is accepted before the command and after its argument. The last case fails with status
  // 1, yet its reply line still goes to standard output like the others.
  const JsonCase cases[] = {
      {{"--json", "ping"}, "{\"action\":\"Ping\"}\n", 0},
      {{"get", key, "--json"}, "[\"GetPath\",\"" + key + "\"]\n", 0},
      {{"--json", "list"}, "{\"action\":\"ListKeys\"}\n", 0},
      {{"--json", "get", "unknown"}, "[\"GetPath\",\"unknown\"]\n", 1},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramRun run = cli(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // A request that got no reply is replaced by a text no daemon line equals, so the comparison
    // fails legibly instead of reading an empty result.
    EXPECT_EQ(run.out, client->request(c.command).value_or("(no reply)"));
  }
  // delete stays out of the loop, which sends every command twice: it changes what the daemon has
  // recorded, and the cases above need the key. Its expected line is therefore spelled out.
  const ProgramRun deleted = cli({"--json", "delete", key});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out,
            "{\"status\":\"Ok\",\"message\":\"Deleted\",\"path\":null,\"keys\":null}\n");
}

TEST_F(ToolsAgainstDaemon, UsageErrorsNeverConnect) {
  ASSERT_EQ(cli({"ping"}).status, 0);
  const std::size_t before = accepted_connections(*daemon_);
  // In turn: an unknown command, a missing argument, one argument too many, an unknown option, and
  // no command at all.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"pong"}, {"get"}, {"ping", "x"}, {"--bogus", "ping"}, {}}) {
    EXPECT_EQ(cli(arguments).status, 2);
  }
  ASSERT_EQ(cli({"ping"}).status, 0);  // its log line comes after any of the above
  // The one extra connection is the last ping's. Had a single usage error connected first, the
  // count would be before + 2.
  EXPECT_EQ(accepted_connections(*daemon_), before + 1);
}

TEST_F(ToolsAgainstDaemon, ShutdownEndsTheDaemonAndThenNothingCanBeReached) {
  const ProgramRun shutdown = cli({"shutdown"});
  EXPECT_EQ(shutdown.status, 0);
  EXPECT_EQ(shutdown.out, "");
  EXPECT_EQ(shutdown.err, "");
  // Waits for the process to end before the next ping, which could otherwise still find the port
  // open and be answered.
  EXPECT_EQ(daemon_->wait_for_exit(), 0);

  const ProgramRun ping = cli({"ping"});
  EXPECT_EQ(ping.status, 3);
  EXPECT_EQ(ping.out, "");
  EXPECT_EQ(ping.err,
            "marblecove: cannot connect to 127.0.0.1:56789: Connection refused (os error 111)\n");
}

// Runs five tests in one call, each with 600 requests over 4 connections and a pipeline of 3, and
// reads the CSV report row by row. The final `list` shows that the keys the bench made for itself
// are gone.
TEST_F(ToolsAgainstDaemon, BenchRunsEveryTestCleanlyAndLeavesNoReservationBehind) {
  const ProgramRun run =
      run_program(MARBLECOVE_BENCH_BINARY,
                  {"-c", "4", "-P", "3", "-n", "600", "-t", "ping,get,list,delete,mixed", "--csv"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("\r"))) << "no progress line outside a terminal";
  std::istringstream rows(run.out);
  std::string row;
  std::getline(rows, row);
  // Only the beginning of the header is compared, so columns added at its end do not break this
  // line; the pattern for the data rows below has to match a whole row.
  EXPECT_THAT(row, StartsWith("test,connections,pipeline,requests,"));
  for (const char* test : {"ping", "get", "list", "delete", "mixed"}) {
    // Each turn takes the next line, so the rows must come in the order given to -t. A missing row
    // stops the test here; the loop would otherwise check a stale one.
    ASSERT_TRUE(std::getline(rows, row));
    // 600 requests (mixed: 200 cycles of three), no errors, no drops, then
    // the load generator's CPU time.
    EXPECT_THAT(row, MatchesRegex(std::string(test) +
                                  ",4,3,600,[0-9.]+(,[0-9.]+){5},0,0,0,0(,[0-9.]+){3}"));
  }
  const ProgramRun list = cli({"list"});
  EXPECT_EQ(list.out, "") << "the get keys and the mixed cycles are deleted again";
}

// The reserve test's keys are deleted again when it ends, outside its
// time, and the report says how many; they stayed recorded, 50,000 for the
// manual's first example. --keep leaves them, and says so.
TEST_F(ToolsAgainstDaemon, BenchDeletesTheKeysItReservedUnlessKept) {
  // `report` is a piece of a regular expression, not plain text, hence the escaped parentheses in
  // the --keep case. `kept` is the number of keys that `list` must still show after the run.
  struct Case {
    std::vector<std::string> arguments;
    std::string report;
    std::size_t kept;
  };
  // With get and delete in the same run the report still says 600: it counts the keys of the
  // reserve test alone.
  const Case cases[] = {
      {{"-t", "reserve"}, "; deleted 600 reserved keys\n", 0},
      {{"-t", "reserve,get,delete"}, "; deleted 600 reserved keys\n", 0},
      {{"-t", "reserve", "--reconnect"}, "; deleted 600 reserved keys\n", 0},
      {{"-t", "reserve", "--keep"}, "; kept 600 reserved keys \\(--keep\\)\n", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments{"-c", "4", "-n", "600"};
    if (std::find(c.arguments.begin(), c.arguments.end(), "--reconnect") == c.arguments.end()) {
      arguments.insert(arguments.end(), {"-P", "3"});  // --reconnect takes -P 1 only
    }
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // [^\n]* keeps the match on the reserve test's own line, so the report cannot be found under
    // another test. The tail admits the lines of the tests that follow, as MatchesRegex has to
    // match the entire output.
    EXPECT_THAT(run.out, MatchesRegex("reserve: [^\n]*" + c.report + "(.|\n)*"));
    const ProgramRun list = cli({"list"});
    // `list` prints one key per line, so the line feeds count the keys.
    EXPECT_EQ(static_cast<std::size_t>(std::count(list.out.begin(), list.out.end(), '\n')), c.kept);
  }
}

// The load generator's own CPU time over a run: some, agreeing with its
// figure per request, and no more than its one event-loop thread can use.
TEST_F(ToolsAgainstDaemon, BenchReportsItsOwnCpuTimeInBothForms) {
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "--reconnect" : "kept connections");
    // -d stands in place of -n, so the number of requests is not known beforehand and is read from
    // the row.
    std::vector<std::string> arguments{"-c", "4", "-d", "1", "--csv"};
    if (reconnect) arguments.push_back("--reconnect");
    const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto row = first_csv_row(run.out);
    // Checked before the values are read: a missing column would give an empty string, on which
    // std::stod throws instead of showing the output.
    ASSERT_EQ(row.count("client_cpu_share"), 1u) << run.out;
    const double requests = std::stod(row["requests"]);
    const double cpu_seconds = std::stod(row["client_cpu_s"]);
    const double per_request = std::stod(row["client_cpu_us_per_request"]);
    const double share = std::stod(row["client_cpu_share"]);
    ASSERT_GT(requests, 0);
    EXPECT_GT(cpu_seconds, 0);
    // per_request is in microseconds, hence the 1e6. With 40,000 requests at 12.5 us the product
    // is 0.5 s, and 0.5 * 0.02 + 0.001 allows a difference of 0.011 s. The fixed millisecond
    // matters when the CPU time is so small that rounding in the printed figures exceeds 2%.
    EXPECT_NEAR(per_request * requests / 1e6, cpu_seconds, cpu_seconds * 0.02 + 0.001);
    // The share is a fraction of one core: 0.5 s of CPU time in a run of 1.0 s is 0.5. The
    // human-readable report below gives it as a percentage.
    EXPECT_NEAR(share, cpu_seconds / std::stod(row["seconds"]), 0.002);
    EXPECT_LE(share, 1.1) << "one event-loop thread and a sleeping progress thread";
  }
  // No -t is given, and the report is for ping: that is the test the bench runs by default.
  const ProgramRun human = run_program(MARBLECOVE_BENCH_BINARY, {"-c", "2", "-n", "100"});
  ASSERT_EQ(human.status, 0);
  EXPECT_THAT(human.out, MatchesRegex("ping: .* connections, pipeline 1\\); load generator CPU "
                                      "[0-9.]+ s, [0-9.]+ us/request, [0-9]+% of one core\n"));
}

// Each request of a --reconnect run is a connection of its own, accepted by
// the daemon; every test runs cleanly that way and leaves nothing behind.
TEST_F(ToolsAgainstDaemon, BenchReconnectOpensAConnectionPerRequest) {
  ASSERT_EQ(cli({"ping"}).status, 0);
  // The ping's log line may arrive after its reply. Waiting for it fixes the starting count at 1,
  // so that the 30 requests below must bring it to exactly 31.
  ASSERT_TRUE(
      wait_for([&] { return accepted_connections(*daemon_) == 1; }, std::chrono::seconds(10)));
  const ProgramRun ping =
      run_program(MARBLECOVE_BENCH_BINARY, {"--reconnect", "-c", "3", "-n", "30", "--csv"});
  ASSERT_EQ(ping.status, 0) << ping.out << ping.err;
  // The leading line feed ties the match to the start of a row after the header. The pipeline
  // column is 1, as every request has a connection to itself.
  EXPECT_THAT(ping.out, HasSubstr("\nping,3,1,30,"));
  EXPECT_TRUE(
      wait_for([&] { return accepted_connections(*daemon_) == 31; }, std::chrono::seconds(10)))
      << accepted_connections(*daemon_) << " connections accepted";

  const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, {"--reconnect", "-c", "3", "-n", "60",
                                                               "-t", "get,delete,mixed", "--csv"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The pattern spans the whole output: (.|\n)* on both sides skips the other tests' rows, and the
  // \n before the name makes it begin a row. The 60 requests of mixed are 20 cycles of three.
  for (const char* test : {"get", "delete", "mixed"}) {
    EXPECT_THAT(run.out,
                MatchesRegex("(.|\n)*\n" + std::string(test) +
                             ",3,1,60,[0-9.]+(,[0-9.]+){5},0,0,0,0(,[0-9.]+){3}\n(.|\n)*"));
  }
  EXPECT_EQ(cli({"list"}).out, "") << "the get keys and the mixed cycles are deleted again";
}

// The raw string hands --line a backslash, r, backslash, n as four characters, leaving it to the
// bench to turn them into a line end.
TEST_F(ToolsAgainstDaemon, BenchSaysARunWithDroppedConnectionsIsNotClean) {
  // A GetPath without its key makes the daemon close the connection.
  const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY,
                                     {"-c", "3", "-n", "30", "--line", R"(["GetPath",null]\r\n)"});
  EXPECT_EQ(run.status, 1);
  // 30 requests were asked for, but each of the 3 connections is dropped once and not replaced, so
  // the count is 3. Requests lost with a dropped connection are not counted as missing replies as
  // well, and none completes, which gives 0.0 requests/s.
  EXPECT_THAT(run.out, StartsWith("line: NOT CLEAN (0 errors, 3 dropped connections, 0 failed "
                                  "connects, 0 missing replies), 0.0 requests/s"));
}

TEST_F(ToolsAgainstDaemon, BenchCountsRepliesThatNeverComeAndEndsTheRun) {
  struct Case {
    std::vector<std::string> arguments;
    // The middle of the report's first line, from the dropped connections to the missing replies;
    // the fixed text around it is added at the comparison.
    std::string first_line;
  };
  // Without -P each connection has one request under way. Both connections wait on their first
  // until the time-out, so 2 replies are missing, not the 20 requested.
  const Case cases[] = {
      // The daemon ignores a line that is not a command: no reply ever comes.
      {{"--line", "not json"}, "0 dropped connections, 0 failed connects, 2 missing replies"},
      // Each ping has one reply line, not two.
      {{"--line", R"({"action":"Ping"})", "--reply-lines", "2"},
       "0 dropped connections, 0 failed connects, 2 missing replies"},
      {{"--line", "not json", "-d", "1"},
       "0 dropped connections, 0 failed connects, 2 missing replies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments{"-c", "2", "-n", "20", "--timeout", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, StartsWith("line: NOT CLEAN (0 errors, " + c.first_line + ")"));
  }
  // The daemon has taken lines that are no commands and still serves others.
  EXPECT_EQ(cli({"ping"}).out, "pong\n");
}

TEST_F(ToolsAgainstDaemon, BenchMixedRunsExactlyTheRequestsAskedForAndLeavesNothingBehind) {
  // None of these is a multiple of three, so every run must stop inside a cycle: 100 is 33 cycles
  // and 1 request, 101 is 33 and 2, 7 is 2 and 1, and 1 is only the start of one. A name reserved
  // in such a partial cycle has to be deleted too.
  for (const char* requests : {"100", "101", "7", "1"}) {
    SCOPED_TRACE(requests);
    const ProgramRun run = run_program(
        MARBLECOVE_BENCH_BINARY, {"-c", "3", "-P", "2", "-n", requests, "-t", "mixed", "--csv"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("\nmixed,3,2," + std::string(requests) + ","));
    EXPECT_EQ(cli({"list"}).out, "") << "every name the run reserved is deleted again";
  }
}

// Output that cannot be written is never a success, not even after the
// daemon did what was asked.
TEST_F(ToolsAgainstDaemon, OutputThatCannotBeWrittenIsAnErrorWithStatusFour) {
  const ProgramRun reserve = cli({"reserve"});
  ASSERT_EQ(reserve.status, 0);
  const std::string key = reserve.out.substr(0, reserve.out.find('\t'));
  // The order counts: `get` needs the key, so it comes before the delete that ends the list.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"ping"},
                                                    {"reserve"},
                                                    {"reserve", "--create"},
                                                    {"list"},
                                                    {"get", key},
                                                    {"--json", "ping"},
                                                    {"--json", "delete", key}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // Every write to /dev/full fails with "No space left on device", which makes it a sure way to
    // lose the output while the daemon's side works normally.
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, arguments, "/dev/full");
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "marblecove: write error: No space left on device (os error 28)\n");
  }
  const ProgramRun bench =
      run_program(MARBLECOVE_BENCH_BINARY, {"-c", "1", "-n", "10"}, "/dev/full");
  EXPECT_EQ(bench.status, 4);
  EXPECT_EQ(bench.err, "marblecove-bench: write error: No space left on device (os error 28)\n");
  // Commands that print nothing have nothing to lose.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"delete", key}, {"shutdown"}}) {
    // shutdown comes last, since no command could reach the daemon after it.
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, arguments, "/dev/full");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
  // Shows that the shutdown was really carried out and did not merely exit with 0.
  EXPECT_EQ(daemon_->wait_for_exit(), 0);
}

TEST_F(ToolsAgainstDaemon, ReserveCreateMakesAnEmptyPrivateFileAtTheReservedPath) {
  const ProgramRun run = cli({"reserve", "--create"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t tab = run.out.find('\t');
  ASSERT_NE(tab, std::string::npos);
  const std::string key = run.out.substr(0, tab);
  const std::filesystem::path path = run.out.substr(tab + 1, run.out.size() - tab - 2);
  EXPECT_EQ(path, tmpdir_.path() / ("marblecove_" + key));
  // symlink_status does not follow links, so a link at the path would show up as a link and not as
  // the regular file it points to.
  const auto status = std::filesystem::symlink_status(path);
  EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
  // perms::all covers the read, write and execute bits of owner, group and others, so the
  // comparison demands exactly 0600: a single bit for group or others fails it.
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(cli({"get", key}).out, path.string() + "\n");
  EXPECT_EQ(cli({"delete", key}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the daemon deletes the created file";
}

// Another process listening on the daemon's port (it may bind it once the
// daemon is gone) must not make marblecove print a path it chose.
TEST(ToolsAgainstForgedServer, AReplyThatIsNotTheDaemonsExitsWithThreeAndSaysWhy) {
  // A well-formed key, so the cases that use it can fail only by their path. These tests have no
  // fixture: no daemon is started, and the fixed port is left for the forged one.
  const std::string key = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::vector<std::string> arguments;
    std::string reply;
    std::string complaint;
  };
  // In the second case the path does match its key, so only the check of the key itself can refuse
  // it. The line feed stands in an ordinary literal because a raw string would send a backslash
  // and an n.
  const Case cases[] = {
      {{"reserve"},
       R"({"status":"Ok","message":")" + key +
           R"(","path":"/root/.bashrc","keys":null})"
           "\n",
       "the path '/root/.bashrc' does not name the file marblecove_" + key},
      {{"reserve", "--create"},
       R"({"status":"Ok","message":"A","path":"/tmp/marblecove_A","keys":null})"
       "\n",
       "the key 'A' is not a version-4 UUID in lower case"},
      {{"get", key},
       R"({"status":"Ok","message":null,"path":"/etc/passwd","keys":null})"
       "\n",
       "the path '/etc/passwd' does not name the file marblecove_" + key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // The port is listening before the CLI starts, so the CLI's connection cannot come too early.
    const int listener = listen_on_daemon_port();
    ASSERT_GE(listener, 0);
    ScriptedServer server(c.reply, ScriptedServer::Ending::Close, listener);
    const ProgramRun run = cli(c.arguments);
    EXPECT_EQ(run.status, 3);
    // Nothing on standard output: a script that reads the path from there never gets the forged
    // one.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "marblecove: the daemon sent an invalid reply: " + c.complaint + "\n");
  }
}

// This reply passes the checks of the test above, with a well-formed key and a path that names it,
// so the refusal has to come from creating the file. The link points to a file that does not
// exist, which a create that followed it would bring into being.
TEST(ToolsAgainstForgedServer, ReserveCreateRefusesALinkPlantedAtThePath) {
  ScratchDirectory directory;
  const std::string key = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::filesystem::path path = directory.path() / ("marblecove_" + key);
  const std::filesystem::path target = directory.path() / "target";
  std::filesystem::create_symlink(target, path);
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);
  ScriptedServer server(R"({"status":"Ok","message":")" + key + R"(","path":")" + path.string() +
                            R"(","keys":null})"
                            "\n",
                        ScriptedServer::Ending::Close, listener);
  const ProgramRun run = cli({"reserve", "--create"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "marblecove: cannot create the reserved file " + path.string() +
                         ": File exists (os error 17)\n");
  // The link was not written through: its target is still absent.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ToolsAgainstSilentServer, AConnectionClosedWithoutAReplyExitsWithThree) {
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);
  // A thread, because cli() returns only when the CLI has ended, and the connection must be
  // accepted meanwhile. The command is read before the close: closing a socket with unread data
  // can reset the connection, and the CLI would then see an error instead of a plain end.
  std::thread closer([listener] { ::close(accept_one_command(listener)); });
  const ProgramRun run = cli({"list"});
  // Joined before the listener is closed, as the thread accepts on it.
  closer.join();
  ::close(listener);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("marblecove: the daemon closed the connection without a reply"));
}

// A program on the port that takes the command and never answers: the CLI
// gives up after its time-out instead of waiting for ever.
TEST(ToolsAgainstSilentServer, AServerThatNeverAnswersTimesOutWithThree) {
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);
  ScriptedServer server("", ScriptedServer::Ending::KeepOpen, listener);
  const ProgramRun run = cli({"--timeout", "0.3", "ping"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("marblecove: the daemon did not answer in time ("));
  // The command did arrive, so the time ran out waiting for the reply and not while connecting.
  EXPECT_EQ(server.received(), "{\"action\":\"Ping\"}\n");
}

// Memory that runs out is a failure of this machine, with its own status
// and words, not "the daemon cannot be reached". A server sends a reply
// line that never ends to a CLI whose address space is limited.
TEST(ToolsAgainstEndlessServer, OutOfMemoryIsALocalFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes reserve terabytes of address space for their
  // shadow memory at start-up: under a limit of 256 MiB the CLI cannot start.
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#endif
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);
  std::thread flooder([listener] {
    const int connection = accept_one_command(listener);
    // Opens a JSON string that is never closed, and no line feed follows, so the CLI has to keep
    // gathering the same line.
    std::string flood = R"({"status":"Ok","message":")";
    flood.resize(std::size_t{1} << 20, 'a');
    // Until the CLI is gone, or 1 GiB, the longest line it takes.
    for (int i = 0; i < 1024; ++i) {
      // MSG_NOSIGNAL turns a send to the departed CLI into an error that ends the loop; without it
      // SIGPIPE would kill the whole test program.
      if (::send(connection, flood.data(), flood.size(), MSG_NOSIGNAL) < 0) break;
      // After the first piece only the letter is sent, so the opening of the reply appears once,
      // at the start of the line.
      flood.assign(flood.size(), 'a');
    }
    ::close(connection);
  });
  // 268435456 bytes are 256 MiB, a quarter of the 1 GiB the server is ready to send, so memory
  // runs out before the flood does.
  const ProgramRun run =
      run_program("/usr/bin/prlimit", {"--as=268435456", MARBLECOVE_CLI_BINARY, "list"});
  // The thread ends by itself once the CLI is gone, because its next sends fail.
  flooder.join();
  ::close(listener);
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "marblecove: out of memory\n");
}

}  // namespace
}  // namespace marblecove::testing
