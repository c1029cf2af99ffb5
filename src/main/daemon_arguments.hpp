#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace marblecove {

// What the daemon's command line asks for. Serving takes no arguments; the
// two conventional questions are answered without binding or logging.
enum class DaemonRequest { Serve, Help, Version };

// Reads the arguments after the program name: none serves; --help, -h (and
// the system's own help switch, "/?" on Windows) ask for the usage text;
// --version and -V for the version; help wins when both are asked. Any other
// argument is refused with the complaint for one line on standard error,
// e.g. "unknown argument '--port'".
std::expected<DaemonRequest, std::string> parse_daemon_arguments(
    std::span<const std::string_view> arguments);

// The text of --help, ending with a line feed.
std::string daemon_usage_text();

}  // namespace marblecove
