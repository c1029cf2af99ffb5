// Command lines that the tools refuse or answer without any server: they
// never need the daemon, so these run beside every other test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "client/scripted_server.hpp"
#include "tools/run_program.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct UsageCase {
  std::vector<std::string> arguments;
  std::string complaint;  // the first line on standard error
};

TEST(MarblecoveCli, UsageErrorsExitWithTwoAndShowTheUsage) {
  const UsageCase cases[] = {
      {{}, "marblecove: no command given\n"},
      {{"pong"}, "marblecove: unknown command 'pong'\n"},
      {{"PING"}, "marblecove: unknown command 'PING'\n"},
      {{"get"}, "marblecove: 'get' needs a KEY\n"},
      {{"delete"}, "marblecove: 'delete' needs a KEY\n"},
      {{"get", "a", "b"}, "marblecove: unexpected argument 'b'\n"},
      {{"ping", "extra"}, "marblecove: unexpected argument 'extra'\n"},
      {{"--jsn", "ping"}, "marblecove: unknown option '--jsn'\n"},
      {{"-x", "list"}, "marblecove: unknown option '-x'\n"},
      {{"--", "--json"}, "marblecove: unknown command '--json'\n"},
      {{"get", "k", "--create"}, "marblecove: --create goes with reserve only\n"},
      {{"--create", "list"}, "marblecove: --create goes with reserve only\n"},
      {{"put"}, "marblecove: 'put' needs a FILE\n"},
      {{"cat"}, "marblecove: 'cat' needs a KEY\n"},
      {{"orphans", "extra"}, "marblecove: unexpected argument 'extra'\n"},
      {{"list", "--delete"}, "marblecove: --delete and --dir go with orphans only\n"},
      {{"--dir", "/tmp", "get", "k"}, "marblecove: --delete and --dir go with orphans only\n"},
      {{"orphans", "--dir"}, "marblecove: --dir needs a DIR\n"},
      {{"orphans", "--dir="}, "marblecove: --dir needs a DIR\n"},
      {{"--json", "cat", "k"}, "marblecove: --json does not go with 'cat'\n"},
      {{"ping", "--timeout"}, "marblecove: --timeout needs SECONDS\n"},
      {{"--timeout", "soon", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not 'soon'\n"},
      {{"--timeout", "-1", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not '-1'\n"},
      {{"--timeout", "1s", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not '1s'\n"},
      {{"--timeout", "nan", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not 'nan'\n"},
      {{"--timeout", "1e9", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not '1e9'\n"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(c.complaint +
                                    "\nusage: marblecove [--json] [--timeout SECONDS] COMMAND\n"));
  }
}

TEST(MarblecoveCli, HelpAndVersionGoToStandardOutput) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"ping", "--help"}, {"bogus", "--help"}}) {
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("usage: marblecove [--json] [--timeout SECONDS] COMMAND\n"));
    EXPECT_THAT(run.out, HasSubstr("exit status: 0 success, 1 the daemon answered Error"));
    EXPECT_EQ(run.err, "");
  }
  const ProgramRun version = run_program(MARBLECOVE_CLI_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "marblecove " MARBLECOVE_VERSION "\n");
}

TEST(MarblecoveBench, UsageErrorsExitWithTwo) {
  const UsageCase cases[] = {
      {{"-c"}, "marblecove-bench: option '-c' needs a value\n"},
      {{"-c", "0"}, "marblecove-bench: invalid value '0' for -c\n"},
      {{"-P", "x"}, "marblecove-bench: invalid value 'x' for -P\n"},
      {{"-t", "ping,pong"}, "marblecove-bench: invalid value 'ping,pong' for -t\n"},
      {{"--port", "70000"}, "marblecove-bench: invalid value '70000' for --port\n"},
      {{"--bogus", "1"}, "marblecove-bench: unknown option '--bogus'\n"},
      {{"--timeout", "0"}, "marblecove-bench: invalid value '0' for --timeout\n"},
      {{"--reconnect", "-P", "2"},
       "marblecove-bench: --reconnect sends one request per connection: -P must be 1\n"},
      {{"-P", "16", "-c", "4", "--reconnect"},
       "marblecove-bench: --reconnect sends one request per connection: -P must be 1\n"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(c.complaint + "\nusage: marblecove-bench [options]\n"));
  }
}

TEST(MarblecoveBench, NoServerMeansExitThreeAndARunThatIsNotClean) {
  // Nothing listens on port 1 on a test machine.
  const ProgramRun run =
      run_program(MARBLECOVE_BENCH_BINARY, {"--port", "1", "-c", "2", "-n", "10"});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.out,
              StartsWith("ping: NOT CLEAN (0 errors, 0 dropped connections, 2 failed connects, "
                         "0 missing replies)"));
}

// A server that answers one line per connection and then closes it: a run
// with --reconnect is clean and sends exactly one request per connection,
// while a run over kept connections loses each of them after its first reply.
TEST(MarblecoveBench, ReconnectSendsEachRequestOnAConnectionOfItsOwn) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string requests;
    std::string dropped;
  };
  const Case cases[] = {
      {{"--reconnect"}, 0, "7", "0"},
      {{"--reconnect", "--threads", "2"}, 0, "7", "0"},
      {{}, 1, "2", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ScriptedServer server("+PONG\r\n", ScriptedServer::Ending::Close);
    std::vector<std::string> arguments{
        "--port", std::to_string(server.port()), "-c", "2", "-n", "7", "--line", "PING\\r\\n",
        "--csv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    auto row = first_csv_row(run.out);
    EXPECT_EQ(row["requests"], c.requests) << run.out;
    EXPECT_EQ(row["dropped_connections"], c.dropped);
    EXPECT_EQ(row["failed_connects"], "0");
    EXPECT_EQ(row["missing_replies"], "0");
    EXPECT_EQ(row["errors"], "0");
    std::string one_line_per_connection;
    for (int i = 0; i < std::stoi(c.requests); ++i) one_line_per_connection += "PING\r\n";
    EXPECT_EQ(server.received(), one_line_per_connection);
  }
}

// `{seq}` in a --line text gives every request a name of its own, so that a
// server sees a key it never saw before in each request.
TEST(MarblecoveBench, SequencedLineNamesEveryRequestOnce) {
  ScriptedServer server("+OK\r\n", ScriptedServer::Ending::Close);
  const ProgramRun run = run_program(
      MARBLECOVE_BENCH_BINARY, {"--port", std::to_string(server.port()), "-c", "2", "-n", "9",
                                "--reconnect", "--line", "SET k:{seq} v\\r\\n", "--csv"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::set<std::string> names;
  std::istringstream lines(server.received());
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(line.starts_with("SET k:0.") || line.starts_with("SET k:1.")) << line;
    EXPECT_TRUE(line.ends_with(" v\r")) << line;
    names.insert(line);
  }
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(names.size(), 9u) << server.received();
}

// With --reconnect, connects fail within the run; each one ends its slot.
TEST(MarblecoveBench, ReconnectWithNoServerCountsTheFailedConnects) {
  const ProgramRun run =
      run_program(MARBLECOVE_BENCH_BINARY, {"--port", "1", "-c", "3", "-n", "10", "--reconnect"});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.out,
              StartsWith("ping: NOT CLEAN (0 errors, 0 dropped connections, 3 failed connects, "
                         "0 missing replies)"));
}

constexpr std::string_view device_full = "write error: No space left on device (os error 28)\n";

// Output that cannot be written is never a success: each tool finishes, then
// says so and exits with 4.
TEST(Tools, OutputThatCannotBeWrittenIsAnErrorWithStatusFour) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {MARBLECOVE_CLI_BINARY, {"--help"}},
      {MARBLECOVE_CLI_BINARY, {"--version"}},
      {MARBLECOVE_BENCH_BINARY, {"--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.arguments));
    const ProgramRun run = run_program(c.program, c.arguments, "/dev/full");
    EXPECT_EQ(run.status, 4);
    const std::string name = std::filesystem::path(c.program).filename().string();
    EXPECT_EQ(run.err, name + ": " + std::string(device_full));
  }
}

// The load generator ends a run whose server never answers once the reply
// timeout has passed, and counts what never came.
TEST(MarblecoveBench, AServerThatNeverAnswersEndsTheRunNotClean) {
  ScriptedServer server("", ScriptedServer::Ending::KeepOpen);
  const std::string port = std::to_string(server.port());
  const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, {"--port", port, "-c", "2", "-P", "3",
                                                               "-n", "60", "--timeout", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, StartsWith("ping: NOT CLEAN (0 errors, 0 dropped connections, 0 failed "
                                  "connects, 6 missing replies), 0.0 requests/s"));
}

// The get test reserves its keys before the run; that exchange gives up too.
TEST(MarblecoveBench, AServerThatNeverAnswersTheGetTestsReservationsEndsIt) {
  ScriptedServer server("", ScriptedServer::Ending::KeepOpen);
  const std::string port = std::to_string(server.port());
  const ProgramRun run =
      run_program(MARBLECOVE_BENCH_BINARY, {"--port", port, "-t", "get", "--timeout", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "marblecove-bench: get: only 0 of 1000 replies came within 1 s\n");
}

// -d bounds the run even when the reply timeout is longer.
TEST(MarblecoveBench, ADurationEndsTheRunOnTimeWhenNothingAnswers) {
  ScriptedServer server("", ScriptedServer::Ending::KeepOpen);
  const std::string port = std::to_string(server.port());
  const ProgramRun run = run_program(
      MARBLECOVE_BENCH_BINARY, {"--port", port, "-c", "2", "-d", "1", "--timeout", "50", "--csv"});
  EXPECT_EQ(run.status, 1);
  auto row = first_csv_row(run.out);
  EXPECT_EQ(row["test"], "ping") << run.out;
  EXPECT_EQ(row["requests"], "0") << "no request was answered";
  EXPECT_EQ(row["missing_replies"], "2") << "the two requests in flight are missing";
  EXPECT_LT(std::stod(row["seconds"]), 40.0) << "the run waited for the reply timeout, not for -d";
}

}  // namespace
}  // namespace marblecove::testing
