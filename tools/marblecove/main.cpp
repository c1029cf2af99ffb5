// marblecove: the command-line client of the marblecoved daemon. Sends one
// command and prints the answer; see usage_text() for the commands and the
// exit statuses.

#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "common/checked_output.hpp"
#include "common/usage_error.hpp"
#include "marblecove/cli_arguments.hpp"
#include "marblecove/run_invocation.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
  marblecove::platform::use_binary_standard_output();
  using namespace marblecove::cli;
  using marblecove::tools::finish_output;
  marblecove::tools::CheckedOutput out(stdout);
  try {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto invocation = parse_arguments(arguments);
    if (!invocation) {
      marblecove::tools::report_usage_error("marblecove", invocation.error().message);
      return exit_usage;
    }
    switch (invocation->mode) {
      case Invocation::Mode::Help:
        out.write(usage_text());
        return finish_output(out, "marblecove", exit_success);
      case Invocation::Mode::Version:
        out.write("marblecove " MARBLECOVE_VERSION "\n");
        return finish_output(out, "marblecove", exit_success);
      case Invocation::Mode::Run:
        break;
    }
    const int status = run_invocation(*invocation, marblecove::Client::default_host,
                                      marblecove::Client::default_port, out, stderr);
    return finish_output(out, "marblecove", status);
  } catch (const std::bad_alloc&) {
    // A failure of this machine, not of the daemon: no status of the
    // connection's may claim it.
    std::fputs("marblecove: out of memory\n", stderr);
    return exit_local_failure;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "marblecove: %s\n", failure.what());
    return exit_local_failure;
  }
}
