// Command lines that the tools refuse or answer without any server: they
// never need the daemon, so these run beside every other test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(c.complaint + "\nusage: marblecove [--json] COMMAND\n"));
  }
}

TEST(MarblecoveCli, HelpAndVersionGoToStandardOutput) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"ping", "--help"}, {"bogus", "--help"}}) {
    const ProgramRun run = run_program(MARBLECOVE_CLI_BINARY, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("usage: marblecove [--json] COMMAND\n"));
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
              StartsWith("ping: NOT CLEAN (0 errors, 0 dropped connections, 2 failed connects)"));
}

}  // namespace
}  // namespace marblecove::testing
