// marblecove: the command-line client of the marblecoved daemon. Sends one
// command and prints the answer; see usage_text() for the commands and the
// exit statuses.

#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "marblecove/cli_arguments.hpp"
#include "marblecove/run_invocation.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
  marblecove::platform::use_binary_standard_output();
  using namespace marblecove::cli;
  try {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto invocation = parse_arguments(arguments);
    if (!invocation) {
      std::fprintf(stderr, "marblecove: %s\n\n", invocation.error().message.c_str());
      std::fputs(usage_text().data(), stderr);
      return exit_usage;
    }
    switch (invocation->mode) {
      case Invocation::Mode::Help:
        std::fputs(usage_text().data(), stdout);
        return exit_success;
      case Invocation::Mode::Version:
        std::puts("marblecove " MARBLECOVE_VERSION);
        return exit_success;
      case Invocation::Mode::Run:
        break;
    }
    return run_invocation(*invocation, marblecove::Client::default_host,
                          marblecove::Client::default_port, stdout, stderr);
  } catch (const std::exception& failure) {
    // Only an exhausted machine gets here: no connection was made or kept.
    std::fprintf(stderr, "marblecove: %s\n", failure.what());
    return exit_unreachable;
  }
}
