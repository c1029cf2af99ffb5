/*
 * Turns the command line into a single request or a complaint, and assembles the usage text.
 * Neither function prints: main parses before it sets up the process, reports a complaint itself,
 * and fetches the usage text only for a help request.
 */
#include "main/daemon_arguments.hpp"

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace marblecove {

std::expected<DaemonRequest, std::string> parse_daemon_arguments(
    std::span<const std::string_view> arguments) {
  // Flags, not an early return, so that a bad argument after a good one is still refused: "--help
  // --port" gives the complaint about '--port', not the help.
  bool help = false;
  bool version = false;
  const std::string_view native_help = platform::native_help_switch();
  for (const std::string_view argument : arguments) {
    // Without the emptiness test, an empty argument would equal an empty native switch and count
    // as a request for help.
    if (argument == "--help" || argument == "-h" ||
        (!native_help.empty() && argument == native_help)) {
      help = true;
    } else if (argument == "--version" || argument == "-V") {
      version = true;
    } else {
      // Built with append: g++ 12 warns wrongly about "literal" + std::string
      // (GCC bug 105651).
      std::string complaint("unknown argument '");
      return std::unexpected(complaint.append(argument).append("'"));
    }
  }
  // Tested before version, so "--version --help" gives Help whatever the order.
  if (help) return DaemonRequest::Help;
  if (version) return DaemonRequest::Version;
  return DaemonRequest::Serve;
}

std::string daemon_usage_text() {
  // The address and the exit statuses are literals here, so a change to listen_host, listen_port
  // or main's exit constants has to be repeated in this text.
  std::string text =
      "usage: marblecoved [--help | --version]\n"
      "\n"
      "Hands out names for files that programs on this machine share through\n"
      "the temporary directory, remembers which key names which file, and\n"
      "deletes the files on request and at Ctrl+C. Started without arguments\n"
      "it serves JSON lines on tcp://127.0.0.1:56789 in the foreground, and\n"
      "logs to standard error.\n"
      "\n"
      "files:    marblecove_KEY in the temporary directory, which is\n"
      "          ";
  // Continues the indented line begun above; the ";" that follows closes it.
  text.append(platform::temp_directory_rule());
  text.append(
      ";\n"
      "          clients create them; the daemon keeps nothing on disk\n");
  text.append(platform::stopping_help());
  text.append(
      "\n"
      "environment:\n"
      "  MARBLECOVE_LOG        which log records are shown (default info),\n"
      "                        e.g. warn or info/Accepted\n"
      "  MARBLECOVE_LOG_STYLE  always or never colour (default automatic)\n"
      "  NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM, CI\n"
      "                        the usual colour conventions\n"
      "  MARBLECOVE_BACKTRACE  1: a failure report shows the stack\n"
      "\n"
      "options:\n"
      "  -h, --help            print this text\n"
      "  -V, --version         print the version\n"
      "\n"
      "exit status: 0 after Ctrl+C or Shutdown, 1 the listener cannot be\n"
      "bound or the users of connections cannot be checked, 2 usage error,\n"
      "4 the output could not be written, 101 the run time cannot be built\n"
      "\n");
  // Comes last, so the text's final line feed has to come from this piece.
  text.append(platform::documentation_pointer());
  return text;
}

}  // namespace marblecove
