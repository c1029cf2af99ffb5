// Command lines that the tools and the daemon refuse or answer without any
// server: they never need the daemon's port, so these run beside every
// other test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <sstream>

#include "client/scripted_server.hpp"
#include "tools/run_program.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct UsageCase {
  std::vector<std::string> arguments;
  std::string complaint;  // standard error's one line, before "; see '... --help'"
};

// Each command line is refused with status 2, nothing on standard output
// and one line on standard error: the complaint, then where the usage is.
void expect_usage_errors(const std::string& program, std::span<const UsageCase> cases) {
  const std::string name = std::filesystem::path(program).filename().string();
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(name + " " + ::testing::PrintToString(c.arguments));
    const ProgramRun run = run_program(program, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.complaint + "; see '" + name + " --help'\n");
  }
}

// A refused command line gets one line that names the fault and points to
// --help; the usage text itself would push that line off the screen.
TEST(MarblecoveCli, UsageErrorsExitWithTwoAndOneLine) {
  const UsageCase cases[] = {
      {{}, "marblecove: no command given"},
      {{"pong"}, "marblecove: unknown command 'pong'"},
      {{"PING"}, "marblecove: unknown command 'PING'"},
      {{"get"}, "marblecove: 'get' needs a KEY"},
      {{"delete"}, "marblecove: 'delete' needs a KEY"},
      {{"get", "a", "b"}, "marblecove: unexpected argument 'b'"},
      {{"ping", "extra"}, "marblecove: unexpected argument 'extra'"},
      {{"--jsn", "ping"}, "marblecove: unknown option '--jsn'"},
      {{"-x", "list"}, "marblecove: unknown option '-x'"},
      {{"--", "--json"}, "marblecove: unknown command '--json'"},
      {{"get", "k", "--create"}, "marblecove: --create goes with reserve only"},
      {{"--create", "list"}, "marblecove: --create goes with reserve only"},
      {{"put"}, "marblecove: 'put' needs a FILE"},
      {{"cat"}, "marblecove: 'cat' needs a KEY"},
      {{"orphans", "extra"}, "marblecove: unexpected argument 'extra'"},
      {{"list", "--delete"}, "marblecove: --delete and --dir go with orphans only"},
      {{"--dir", "/tmp", "get", "k"}, "marblecove: --delete and --dir go with orphans only"},
      {{"orphans", "--dir"}, "marblecove: --dir needs a DIR"},
      {{"orphans", "--dir="}, "marblecove: --dir needs a DIR"},
      {{"--json", "cat", "k"}, "marblecove: --json does not go with 'cat'"},
      {{"get", "--wait", "k"}, "marblecove: --wait goes with cat only"},
      {{"put", "--wait=1", "-"}, "marblecove: --wait goes with cat only"},
      {{"cat", "--wait=soon", "k"},
       "marblecove: --wait takes seconds from 0 to 86400, not 'soon'"},
      {{"cat", "--wait=", "k"}, "marblecove: --wait takes seconds from 0 to 86400, not ''"},
      {{"ping", "--timeout"}, "marblecove: --timeout needs SECONDS"},
      {{"--timeout", "soon", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not 'soon'"},
      {{"--timeout", "-1", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not '-1'"},
      {{"--timeout", "1s", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not '1s'"},
      {{"--timeout", "nan", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not 'nan'"},
      {{"--timeout", "1e9", "ping"},
       "marblecove: --timeout takes seconds from 0 to 86400, not '1e9'"},
  };
  expect_usage_errors(MARBLECOVE_CLI_BINARY, cases);
}

TEST(MarblecoveCli, HelpAndVersionGoToStandardOutput) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"ping", "--help"}, {"bogus", "--help"}}) {
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("usage: marblecove [--json] [--quiet] [--timeout SECONDS] COMMAND\n"));
    EXPECT_THAT(run.out, HasSubstr("exit status: 0 success, 1 the daemon answered Error"));
    EXPECT_EQ(run.err, "");
  }
  const ProgramRun version = run_program(MARBLECOVE_CLI_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "marblecove " MARBLECOVE_VERSION "\n");
}

// The daemon answers --help and --version and refuses every other argument,
// all without binding or logging: a daemon that served instead would not
// end by itself (run_program gives up after 60 s, and the status is empty)
// and would log its banner on standard error.
TEST(Marblecoved, HelpAndVersionAnswerWithoutServing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out_start;
  };
  const std::string usage = "usage: marblecoved [--help | --version]\n";
  const std::string version = "marblecoved " MARBLECOVE_VERSION "\n";
  const Case cases[] = {
      {{"--help"}, usage},          {{"-h"}, usage},     {{"--version", "--help"}, usage},
      {{"--version"}, version},     {{"-V"}, version},   {{"-V", "--version"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramRun run = run_program(MARBLECOVED_BINARY, c.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith(c.out_start));
    EXPECT_EQ(run.err, "");
  }
  const ProgramRun help = run_program(MARBLECOVED_BINARY, {"--help"});
  for (const char* topic : {"127.0.0.1:56789", "marblecove_KEY", "TMPDIR", "MARBLECOVE_LOG",
                            "MARBLECOVE_LOG_STYLE", "MARBLECOVE_BACKTRACE", "Ctrl+C",
                            "marblecoved(8)"}) {
    EXPECT_THAT(help.out, HasSubstr(topic));
  }
  EXPECT_EQ(run_program(MARBLECOVED_BINARY, {"--version"}).out, version);
}

TEST(Marblecoved, AnyOtherArgumentIsAUsageErrorAndNothingIsServed) {
  const UsageCase cases[] = {
      {{"--port", "1234"}, "marblecoved: unknown argument '--port'"},
      {{"-p"}, "marblecoved: unknown argument '-p'"},
      {{"help"}, "marblecoved: unknown argument 'help'"},
      {{"-help"}, "marblecoved: unknown argument '-help'"},
      {{"--help=yes"}, "marblecoved: unknown argument '--help=yes'"},
      {{""}, "marblecoved: unknown argument ''"},
      // Windows' help switch is no argument on Linux.
      {{"/?"}, "marblecoved: unknown argument '/?'"},
      // Help is no excuse for a wrong argument beside it.
      {{"--help", "--port"}, "marblecoved: unknown argument '--port'"},
      {{"--foreground", "--version"}, "marblecoved: unknown argument '--foreground'"},
  };
  expect_usage_errors(MARBLECOVED_BINARY, cases);
}

TEST(MarblecoveBench, UsageErrorsExitWithTwo) {
  const UsageCase cases[] = {
      {{"-c"}, "marblecove-bench: option '-c' needs a value"},
      {{"-c", "0"}, "marblecove-bench: invalid value '0' for -c"},
      {{"-P", "x"}, "marblecove-bench: invalid value 'x' for -P"},
      {{"-t", "ping,pong"}, "marblecove-bench: invalid value 'ping,pong' for -t"},
      {{"--port", "70000"}, "marblecove-bench: invalid value '70000' for --port"},
      {{"--bogus", "1"}, "marblecove-bench: unknown option '--bogus'"},
      // Last on the line, an unknown word is unknown, not short of a value.
      {{"--bogus"}, "marblecove-bench: unknown option '--bogus'"},
      {{"extra"}, "marblecove-bench: unknown option 'extra'"},
      {{"-t", "ping", "extra"}, "marblecove-bench: unknown option 'extra'"},
      {{"--timeout", "0"}, "marblecove-bench: invalid value '0' for --timeout"},
      {{"--reconnect", "-P", "2"},
       "marblecove-bench: --reconnect sends one request per connection: -P must be 1"},
      {{"-P", "16", "-c", "4", "--reconnect"},
       "marblecove-bench: --reconnect sends one request per connection: -P must be 1"},
  };
  expect_usage_errors(MARBLECOVE_BENCH_BINARY, cases);
}

TEST(MarblecoveBench, VersionLikeTheOtherPrograms) {
  for (const char* option : {"--version", "-V"}) {
    const ProgramRun run = run_program(MARBLECOVE_BENCH_BINARY, {option});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "marblecove-bench " MARBLECOVE_VERSION "\n");
    EXPECT_EQ(run.err, "");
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
      {MARBLECOVED_BINARY, {"--help"}},
      {MARBLECOVED_BINARY, {"--version"}},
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
